#include "hostile_corpus.hpp"

#include <string_view>

namespace tarnix::testing {
namespace {

using namespace std::string_view_literals;

// "{P}" in a vector stands for the script payload, "{U}" for a network address.
constexpr std::string_view kVectors[] = {
    // script elements
    R"~(<script>{P}</script>)~",
    R"~(<script src="{U}/x.js"></script>)~",
    R"~(<script/src={U}/x.js></script>)~",
    R"~(<script >{P}</script >)~",
    R"~(<script>{P}</script x>after)~",
    R"~(<script>/*</script>*/{P}</script>)~",
    R"~(<<script>{P}</script>)~",
    R"~(<scr<script>ipt>{P}</script>)~",
    R"~(</script><script>{P}</script>)~",
    R"~(<script/>{P})~",
    R"~(<script type="module">{P}</script>)~",
    "<scr\0ipt>{P}</scr\0ipt>"sv,
    // event handlers
    R"~(<img src=x onerror={P}>)~",
    R"~(<img src=x onerror="{P}">)~",
    R"~(<img src=x onerror='{P}'>)~",
    R"~(<img/src=x/onerror={P}>)~",
    "<img\tsrc=x\nonerror={P}>",
    R"~(<img src=x onerror ={P}>)~",
    R"~(<img src="x"onerror="{P}">)~",
    R"~(<img src=x onerror=&#97;lert(1)>)~",
    R"~(<img src=x onerror="&#x61;lert(1)">)~",
    "<img src=x onerror\0={P}>"sv,
    R"~(<img src=x onerror={P}//)~",
    R"~(<body onload={P}>)~",
    R"~(<svg onload={P}>)~",
    R"~(<details open ontoggle={P}>)~",
    R"~(<p onmouseover={P}>hover</p>)~",
    R"~(<div onfocus={P} autofocus tabindex=0>x</div>)~",
    R"~(<input autofocus onfocus={P}>)~",
    R"~(<video><source onerror={P}></video>)~",
    R"~(<audio src=x onerror={P}>)~",
    R"~(<marquee onstart={P}>x</marquee>)~",
    R"~(<a onclick={P}>x</a>)~",
    R"~(<p title="a'b" onclick='{P}'>x</p>)~",
    R"~(<p title='a"><img src=x onerror={P}>'>x</p>)~",
    R"~(<p title="&quot;><img src=x onerror={P}>">x</p>)~",
    R"~(<a title="&#34;&#62;&#60;img src=x onerror={P}&#62;">x</a>)~",
    R"~(<img src="data:image/png;base64,iVBORw0KGgo=" onerror={P} onload={P}>)~",
    R"~(<b onclick={P} onclick={P}>x</b>)~",
    // script and data URLs
    R"~(<a href="javascript:{P}">x</a>)~",
    R"~(<a href="&#106;avascript:{P}">x</a>)~",
    R"~(<a href="&#x6A;avascript:{P}">x</a>)~",
    R"~(<a href="java&#x09;script:{P}">x</a>)~",
    R"~(<a href="java&#10;script:{P}">x</a>)~",
    R"~(<a href=" javascript:{P}">x</a>)~",
    "<a href=\"\x01javascript:{P}\">x</a>",
    "<a href=\"java\nscript:{P}\">x</a>",
    R"~(<a href="javascript&colon;{P}">x</a>)~",
    R"~(<a href=javascript:{P}>x</a>)~",
    R"~(<a href="vbscript:msgbox(1)">x</a>)~",
    R"~(<a href="data:text/html,<script>{P}</script>">x</a>)~",
    R"~(<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>)~",
    R"~(<a href="https:&#x2f;/ok.test/" onclick="{P}">x</a>)~",
    R"~(<iframe src="javascript:{P}"></iframe>)~",
    R"~(<iframe srcdoc="<script>{P}</script>"></iframe>)~",
    R"~(<object data="javascript:{P}"></object>)~",
    R"~(<embed src="javascript:{P}">)~",
    R"~(<form action="javascript:{P}"><button>go</button></form>)~",
    R"~(<img src="javascript:{P}">)~",
    R"~(<img src="{U}/a.png">)~",
    R"~(<img srcset="{U}/a.png 1x">)~",
    R"~(<img src="data:image/png;base64,AA" srcset="{U}/b.png 2x">)~",
    R"~(<img src="data:image/svg+xml,<svg onload={P}>">)~",
    R"~(<img src="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9YWxlcnQoMSk+" alt="pic">)~",
    R"~(<img src="DATA:IMAGE/PNG;BASE64,AA">)~",
    R"~(<base href="javascript:/">)~",
    R"~(<meta http-equiv="refresh" content="0;url=javascript:{P}">)~",
    R"~(<link rel=stylesheet href={U}/x.css>)~",
    R"~(<p background="{U}/bg.png">x</p>)~",
    R"~(<table background={U}/bg.png><tr><td>x</td></tr></table>)~",
    R"~(<input type=image src={U}/x.png>)~",
    R"~(<video data-media="0123456789abcdef0123456789abcdef" poster="{U}/p.png" src="{U}/v.mp4"></video>)~",
    R"~(<video data-media="0123456789abcdef0123456789abcdef" data-name='"><img src=x onerror={P}>' data-type="video/mp4&quot;onload={P}" poster="data:image/png,x&quot; onerror=&quot;{P}" onerror={P} controls autoplay></video>)~",
    R"~(<a data-attachment="f" href="data:text/html;base64,PHNjcmlwdD4=">f</a>)~",
    R"~(<a data-attachment href="javascript:{P}">f</a>)~",
    // style
    R"~(<p style="background:url({U}/x)">x</p>)~",
    R"~(<p style="color: red; background-image: url({U}/x)">x</p>)~",
    R"~(<p style="color: expression({P})">x</p>)~",
    R"~(<p style="-moz-binding:url({U}/x)">x</p>)~",
    R"~(<p style="color: u\72 l({U}/x)">x</p>)~",
    R"~(<p style="background-color: u&#114;l({U}/x)">x</p>)~",
    R"~(<p style="font-family: a; color: red{}; x: y">x</p>)~",
    R"~(<p style="behavior: url(x.htc)">x</p>)~",
    R"~(<span style="font-family:'x;background:url({U}/x)'">x</span>)~",
    R"~(<span style="color:red;&#x3b;background-image:url({U}/x)">x</span>)~",
    R"~(<style>@import '{U}/x.css'; body{background:url({U}/y)}</style>x)~",
    R"~(<div style="width:expression({P})">x</div>)~",
    R"~(<font color="red" face="x" style="background: url({U}/z)">x</font>)~",
    // unbalanced and nested
    R"~(<b><i>x</b></i>)~",
    R"~(</p></div><script>{P}</script>)~",
    R"~(<p><p><p>)~",
    R"~(<div/><script>{P}</script>)~",
    R"~(<ul><li><ul><li>x)~",
    R"~(<table><tr><td><script>{P}</script>)~",
    R"~(<ul data-checklist><li data-checked="true" onclick={P}>x</li></ul>)~",
    R"~(<ol start=1 onclick={P} type="a"><li value=2>x)~",
    R"~(<p>a</p
><img src=x onerror={P}>)~",
    // raw-text elements
    R"~(<textarea><img src=x onerror={P}></textarea>)~",
    R"~(<title></title><img src=x onerror={P}>)~",
    R"~(<noscript><p title="</noscript><img src=x onerror={P}>"></noscript>)~",
    R"~(<style><img src=x onerror={P}></style>)~",
    R"~(<xmp><img src=x onerror={P}></xmp>)~",
    R"~(<plaintext><img src=x onerror={P}>)~",
    R"~(<noembed><img title="</noembed><img src=x onerror={P}>"></noembed>)~",
    R"~(<iframe><img src=x onerror={P}></iframe>)~",
    R"~(<template><img src=x onerror={P}></template>)~",
    R"~(<textarea>unterminated <img src=x onerror={P}>)~",
    // comments, CDATA, declarations
    R"~(<!--<img src=x onerror={P}>-->)~",
    R"~(<!-- --!><img src=x onerror={P}> -->)~",
    R"~(<!--><img src=x onerror={P}>-->)~",
    R"~(<!---><img src=x onerror={P}>-->)~",
    R"~(<!-- unterminated <img src=x onerror={P}>)~",
    R"~(<!--[if IE]><script>{P}</script><![endif]-->)~",
    R"~(<![CDATA[<img src=x onerror={P}>]]>)~",
    R"~(<svg><![CDATA[</svg><img src=x onerror={P}>]]></svg>)~",
    R"~(<math><![CDATA[x]]><img src=x onerror={P}>)~",
    R"~(<?xml-stylesheet href="{U}/x.css"?>)~",
    R"~(<!DOCTYPE html [<!ENTITY x "y">]><p>&x;</p>)~",
    R"~(<? <img src=x onerror={P}> ?>)~",
    // namespaced attributes, SVG and MathML
    R"~(<a xlink:href="javascript:{P}">x</a>)~",
    R"~(<svg><a xlink:href="javascript:{P}"><text>x</text></a></svg>)~",
    R"~(<p xml:lang="en" on:click={P}>x</p>)~",
    R"~(<math href="javascript:{P}">x</math>)~",
    R"~(<svg><animate onbegin={P} attributeName=x dur=1s>)~",
    R"~(<svg><set attributeName=href to=javascript:{P}>)~",
    R"~(<svg><foreignObject><img src=x onerror={P}></foreignObject></svg>)~",
    R"~(<math><maction actiontype="statusline" xlink:href="javascript:{P}">x</maction></math>)~",
    R"~(<svg><style><img src=x onerror={P}></style></svg>)~",
    R"~(<math><mtext><table><mglyph><style><img src=x onerror={P}>)~",
    R"~(<svg><use href="data:image/svg+xml,&lt;svg id='x' xmlns='http://www.w3.org/2000/svg'&gt;&lt;image href='1' onerror='{P}' /&gt;&lt;/svg&gt;#x"></use></svg>)~",
    R"~(<svg><image href="{U}/i.png"></image></svg>)~",
    R"~(<math><mi xlink:href="data:x,<script>{P}</script>">x</mi></math>)~",
    // tag soup
    R"~(<img src=x onerror={P}<)~",
    R"~(<a href="https://ok.test/" <img src=x onerror={P}>>x</a>)~",
    R"~(<p title=">" onclick={P}>x</p>)~",
    R"~(<p title=x onclick={P}/>x)~",
    R"~(<p =onclick={P}>x</p>)~",
    R"~(<img src=x onerror={P} =>)~",
    R"~(</p onclick={P}><img src=x onerror={P}>)~",
    R"~(<p title="unclosed><img src=x onerror={P}>)~",
    R"~(<p title='unclosed><img src=x onerror={P}>)~",
    R"~(&lt;script&gt;{P}&lt;/script&gt;)~",
    R"~(<div>&#60;script&#62;{P}&#60;/script&#62;</div>)~",
};

// Contexts a vector is embedded in ("%" marks where).
constexpr std::string_view kContexts[] = {
    "<p>%</p>",
    "<ul data-checklist><li>%</li></ul>",
    "<table><tr><td>%</td></tr></table>",
    "<section>%</section>",
    "<object>%</object>after",
    "<a href=\"https://ok.test/\">%</a>",
    "<svg>%</svg>",
};

std::string expand(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v.substr(i, 3) == "{P}") {
      out += "alert(1);__tarnixHit()";
      i += 2;
    } else if (v.substr(i, 3) == "{U}") {
      out += "http://evil.test";
      i += 2;
    } else {
      out.push_back(v[i]);
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

std::string mixed(std::string s) {
  bool up = false;
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') {
      if (up) c = static_cast<char>(c - 'a' + 'A');
      up = !up;
    }
  }
  return s;
}

}  // namespace

std::vector<std::string> hostile_note_bodies() {
  std::vector<std::string> out;
  for (std::string_view v : kVectors) {
    std::string body = expand(v);
    out.push_back(body);
    out.push_back(upper(body));
    out.push_back(mixed(body));
    for (std::string_view ctx : kContexts) {
      size_t at = ctx.find('%');
      out.push_back(std::string(ctx.substr(0, at)) + body + std::string(ctx.substr(at + 1)));
    }
  }
  // Everything at once, then each vector after an unclosed quote and comment.
  std::string all;
  for (std::string_view v : kVectors) all += expand(v);
  out.push_back(all);
  out.push_back("<p title=\"" + all);
  out.push_back("<p title='x'>" + all + "<!--");
  return out;
}

}  // namespace tarnix::testing
