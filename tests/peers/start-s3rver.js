// Starts the S3-compatible test server on 127.0.0.1 with a free port, a
// temporary data folder and the buckets named on the command line, then prints
// "listening on PORT". The package's manifest names a command it does not
// ship, so it is started through its API here.
//
//   node --openssl-legacy-provider start-s3rver.js [--tls KEY CERT] BUCKET...
//
// (its continuation tokens are DES-encrypted, which OpenSSL 3 keeps in the
// legacy provider). It does not check the request time: x-amz-date is read
// with a date parser that fails quietly.
//
// Key pair: S3RVER / S3RVER. Stops on SIGTERM and removes its folder.
'use strict'

const fs = require('fs')
const os = require('os')
const path = require('path')
const S3rver = require('@20minutes/s3rver')

async function main() {
  const args = process.argv.slice(2)
  const options = {}
  if (args[0] === '--tls') {
    options.key = fs.readFileSync(args[1])
    options.cert = fs.readFileSync(args[2])
    args.splice(0, 3)
  }
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'tarnix-s3rver-'))
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory,
    configureBuckets: args.map((name) => ({ name })),
    ...options,
  })
  if (process.env.TARNIX_S3RVER_VERBOSE) {
    server.on('error', (error) => process.stderr.write(`s3rver: ${error && error.stack}\n`))
    server.use(async (ctx, next) => {
      try {
        await next()
      } catch (error) {
        process.stderr.write(`s3rver handler: ${error && error.stack}\n`)
        throw error
      }
    })
  }
  const { port } = await server.run()
  process.stdout.write(`listening on ${port}\n`)
  const stop = async () => {
    try {
      // Idle keep-alive connections of clients would hold the close open.
      if (server.httpServer && server.httpServer.closeAllConnections) server.httpServer.closeAllConnections()
      await server.close()
    } finally {
      fs.rmSync(directory, { recursive: true, force: true })
      process.exit(0)
    }
  }
  process.on('SIGTERM', stop)
  process.on('SIGINT', stop)
}

main().catch((error) => {
  process.stderr.write(`${error && error.stack ? error.stack : error}\n`)
  process.exit(1)
})
