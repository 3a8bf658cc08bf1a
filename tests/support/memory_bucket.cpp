/*
 * Answers S3 requests from a map of keys to bytes. send_s3_request turns the URL into a key, runs
 * the hooks, logs the request and asks for a fault; unless that fault ends it there, answer does
 * the listing, read or write. One mutex guards the objects, their write order, the log and the
 * overwrite count, and it is free while the hooks run, so a hook may call back into the bucket.
 */
#include "tests/support/memory_bucket.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "core/util/markup_escape.hpp"

namespace tarnix::testing_support {
namespace {

S3Response status_only(std::uint16_t status) {
  S3Response response;
  response.status = status;
  return response;
}

std::string etag_of(const std::vector<std::uint8_t>& bytes) {
  // Not MD5, but stable per content, which is all the client reads.
  std::uint64_t h = 1469598103934665603ULL;
  // The multiplication wraps modulo 2^64, and each step feeds the next, so the order of the bytes
  // counts as well as their values.
  for (const auto b : bytes) h = (h ^ b) * 1099511628211ULL;
  return "\"" + std::to_string(h) + "\"";
}

}  // namespace

std::expected<S3Response, CoreError> MemoryBucket::send_s3_request(const S3Request& request) {
  BucketRequest what;
  what.method = request.method;
  // Path style: "/<bucket>/<key>"; the key is everything after the bucket.
  std::string path;
  for (const auto segment : boost::urls::url_view(request.url).segments()) {
    // Leading empty and "." segments (as in "/./bucket") name no folder.
    if (path.empty() && (segment.empty() || segment == ".")) continue;
    if (!path.empty()) path += '/';
    path += segment;
  }
  const auto slash = path.find('/');
  // "/bucket/a/b" gives the path "bucket/a/b" and the key "a/b"; "/bucket" has no slash left and
  // gives an empty key, which makes a GET a listing.
  what.key = slash == std::string::npos ? std::string() : path.substr(slash + 1);
  what.listing = request.method == "GET" && what.key.empty();
  if (before_request) before_request(what);
  {
    std::lock_guard lock(mutex_);
    log_.push_back(what);
  }
  // Chosen after logging, so a request that is made to fail still shows in the log. The two faults
  // handled next return before the objects are touched.
  const BucketFault f = fault ? fault(what) : BucketFault::None;
  if (f == BucketFault::Status500) return status_only(500);
  if (f == BucketFault::Unreachable) return std::unexpected(CoreError(CoreErrorKind::Network, "connection refused"));
  S3Response response = answer(request, what, f);
  // Tested after answer has run, so the object is already stored when the caller sees a network
  // error.
  if (f == BucketFault::StoreThenLose && request.method == "PUT")
    return std::unexpected(CoreError(CoreErrorKind::Network, "connection reset"));
  return response;
}

S3Response MemoryBucket::answer(const S3Request& request, const BucketRequest& what, BucketFault f) {
  // Held for the whole answer, so the existence check and the store of a PUT are one step: of two
  // create-only PUTs racing for a new key, one gets 200 and the other 412.
  std::lock_guard lock(mutex_);
  if (what.listing) {
    std::string prefix, token, delimiter;
    for (const auto param : boost::urls::url_view(request.url).params()) {
      if (param.key == "prefix") prefix = std::string(param.value);
      if (param.key == "delimiter") delimiter = std::string(param.value);
      if (param.key == "continuation-token") token = std::string(param.value);
    }
    std::string newest;
    std::uint64_t newest_seq = 0;
    // Looks at the whole bucket, not just the prefix, so ListOmitNewest changes nothing on a page
    // that lacks the newest key.
    for (const auto& [key, seq] : sequence_) {
      if (seq > newest_seq) {
        newest_seq = seq;
        newest = key;
      }
    }
    std::vector<const std::pair<const std::string, std::vector<std::uint8_t>>*> page;
    bool truncated = false;
    // With a delimiter, keys that hold it after the prefix are rolled up into
    // common prefixes, all sent with the first page.
    std::set<std::string> common;
    // True when a key is represented by a common prefix and not listed itself. With prefix "a/"
    // and delimiter "/", the key "a/b/c" has its delimiter at 3 and yields "a/b/"; the set merges
    // repeats.
    const auto rolled_up = [&](const std::string& key) {
      if (delimiter.empty()) return false;
      const auto at = key.find(delimiter, prefix.size());
      if (at == std::string::npos) return false;
      if (token.empty()) common.insert(key.substr(0, at + delimiter.size()));
      return true;
    };
    // A full pass of its own, because the paging loop below stops at a full page and would miss
    // the common prefixes of later keys.
    for (const auto& [key, bytes] : objects_)
      if (key.starts_with(prefix)) (void)rolled_up(key);
    // The token is the last key of the page before, so upper_bound resumes just after it, even if
    // that key has since been erased.
    for (auto it = objects_.upper_bound(token); it != objects_.end(); ++it) {
      if (!it->first.starts_with(prefix)) continue;
      if (rolled_up(it->first)) continue;
      // Tested before the push, so a page counts as truncated when one more key is really there:
      // with page_size 2, two keys fit in one page and a third sets the flag.
      if (page.size() == page_size) {
        truncated = true;
        break;
      }
      page.push_back(&*it);
    }
    // Taken before the newest key may be removed from the page, so the next page starts after that
    // key and does not bring it back.
    std::string next = page.empty() ? std::string() : page.back()->first;
    if (f == BucketFault::ListStopEarly) truncated = false;
    if (f == BucketFault::ListOmitNewest)
      std::erase_if(page, [&](const auto* o) { return o->first == newest; });
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name>";
    xml += "<KeyCount>" + std::to_string(page.size()) + "</KeyCount>";
    xml += std::string("<IsTruncated>") + (truncated ? "true" : "false") + "</IsTruncated>";
    if (truncated) {
      xml += "<NextContinuationToken>";
      append_escaped_html_text_node(xml, next);
      xml += "</NextContinuationToken>";
    }
    for (const auto* o : page) {
      xml += "<Contents><Key>";
      append_escaped_html_text_node(xml, o->first);
      xml += "</Key><Size>" + std::to_string(o->second.size()) + "</Size><ETag>" + etag_of(o->second) +
             "</ETag></Contents>";
    }
    for (const auto& p : common) {
      xml += "<CommonPrefixes><Prefix>";
      append_escaped_html_text_node(xml, p);
      xml += "</Prefix></CommonPrefixes>";
    }
    xml += "</ListBucketResult>";
    S3Response response = status_only(200);
    response.body.assign(xml.begin(), xml.end());
    return response;
  }
  const auto found = objects_.find(what.key);
  if (request.method == "HEAD" || request.method == "GET") {
    if (found == objects_.end()) return status_only(404);
    S3Response response = status_only(200);
    response.headers["etag"] = etag_of(found->second);
    // HEAD gets the same headers as GET, with the object's size here although its body stays
    // empty.
    response.headers["content-length"] = std::to_string(found->second.size());
    if (request.method == "GET") response.body = found->second;
    // A range is answered as a bucket answers it: the bytes asked for.
    const auto range = request.headers.find("Range");
    if (request.method == "GET" && range != request.headers.end() && range->second.starts_with("bytes=")) {
      const std::string_view spec = std::string_view(range->second).substr(6);
      const auto dash = spec.find('-');
      const std::uint64_t size = found->second.size();
      const std::uint64_t first = std::stoull(std::string(spec.substr(0, dash)));
      // For a 10-byte object, "bytes=2-5" gives first 2 and last 5, hence end 6 and 4 bytes;
      // "bytes=2-" takes last as 9 and gives 8 bytes.
      const std::uint64_t last = dash + 1 < spec.size() ? std::stoull(std::string(spec.substr(dash + 1))) : size - 1;
      if (first >= size) return status_only(416);
      // `last` is inclusive and `end` is not; the cap lets a range reach past the end of the
      // object and get what there is.
      const std::uint64_t end = std::min(last + 1, size);
      response.status = 206;
      response.body.assign(found->second.begin() + static_cast<std::ptrdiff_t>(first),
                           found->second.begin() + static_cast<std::ptrdiff_t>(end));
      response.headers["content-length"] = std::to_string(end - first);
    }
    return response;
  }
  if (request.method == "PUT") {
    const bool create_only = request.headers.contains("If-None-Match");
    if (create_only && !conditional_put) return status_only(501);
    if (f == BucketFault::Answer412) return status_only(412);
    if (create_only && found != objects_.end()) return status_only(412);
    // A create-only PUT of an existing key has returned by now, so this counts plain PUTs. Writing
    // the same bytes again does not count, yet it still makes the key the newest.
    if (found != objects_.end() && found->second != request.body) ++overwrites_;
    objects_[what.key] = request.body;
    sequence_[what.key] = ++next_sequence_;
    S3Response response = status_only(200);
    response.headers["etag"] = etag_of(request.body);
    return response;
  }
  return status_only(405);
}

std::shared_ptr<MemoryBucket> MemoryBucket::copy() const {
  auto twin = std::make_shared<MemoryBucket>();
  // Locks the source alone, as no other thread can know the twin yet.
  std::lock_guard lock(mutex_);
  twin->conditional_put = conditional_put;
  twin->page_size = page_size;
  twin->objects_ = objects_;
  twin->sequence_ = sequence_;
  twin->next_sequence_ = next_sequence_;
  twin->overwrites_ = overwrites_;
  return twin;
}

std::map<std::string, std::vector<std::uint8_t>> MemoryBucket::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

std::vector<BucketRequest> MemoryBucket::take_log() {
  std::lock_guard lock(mutex_);
  return std::exchange(log_, {});
}

void MemoryBucket::erase(const std::string& key) {
  std::lock_guard lock(mutex_);
  objects_.erase(key);
  // Both maps hold the same keys. A leftover entry here could be picked as the newest key, and
  // ListOmitNewest would then leave out nothing.
  sequence_.erase(key);
}

std::size_t MemoryBucket::overwrites() const {
  std::lock_guard lock(mutex_);
  return overwrites_;
}

}  // namespace tarnix::testing_support
