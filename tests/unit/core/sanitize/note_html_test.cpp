/*
 * Runs note bodies through the HTML sanitizer and checks the text that comes out, first against
 * fixed pairs of input and output, then against rules that must hold for hostile or random input.
 * Those rules are that no unsafe construct survives, that repeated passes settle, that the variant
 * without the table of failing start tags and the variant that writes into a reused buffer agree
 * with the plain call, and that cost grows in line with length. Hostile bodies and the output
 * check are shared helpers. The last tests look at the element table and the attribute lookup that
 * the sanitizer is built on.
 */
#include "core/sanitize/note_html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/sanitize/note_elements.hpp"
#include "hostile_corpus.hpp"
#include "sanitized_output_check.hpp"

namespace tarnix {
namespace {

// Has the accepted form of a media id, 32 lower-case hex digits. It is put in wherever an input or
// expected text says {ID}.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

struct Case {
  const char* what;
  std::string input;
  std::string expected;
};

// The search goes on from the place just replaced. That ends because the id holds no brace and so
// can never form a new placeholder.
std::string with_id(std::string s) {
  for (size_t at = s.find("{ID}"); at != std::string::npos; at = s.find("{ID}", at)) s.replace(at, 4, kId);
  return s;
}

// The script goes with its content, while the link only loses its href and keeps its text. The
// size check comes first, so an accidental edit of the input is noticed before the output is
// compared.
TEST(SanitizeNoteHtml, SelfTestVector) {
  const std::string body =
      R"~(<p onclick="alert(1)">Ok</p><script>evil()</script><a href="javascript:bad()">x</a>)~";
  ASSERT_EQ(body.size(), 83u);
  const std::string out = sanitize_note_html(body);
  EXPECT_EQ(out, "<p>Ok</p><a>x</a>");
  for (const char* bad : {"<script", "onclick", "javascript:"})
    EXPECT_EQ(out.find(bad), std::string::npos) << bad;
}

TEST(SanitizeNoteHtml, EdgeCases) {
  // Some results follow from rules that are easy to miss. An end tag closes everything opened
  // inside its element, so the later end tag of the inner one finds nothing and vanishes. A new
  // list item does not close the one before it, so they nest. The search for the end of a comment
  // starts after its four opening characters, so the shortest comment does not end itself. A start
  // tag that never finishes turns only its first character into text, and reading resumes right
  // after it. Digit strings are kept up to 15 digits.
  const Case cases[] = {
      // names and case
      {"upper-case names", R"~(<P TITLE="t">x</p><b>y</B>)~", R"~(<p title="t">x</p><b>y</b>)~"},
      {"self-closed div untracked", "<div/>x", "<div>x"},
      {"self-closed script", "<script/>x<b>y</b>", "x<b>y</b>"},
      {"unclosed paragraph", "<p>x", "<p>x</p>"},
      {"nested list items", "<ul><li>a<li>b</ul>", "<ul><li>a<li>b</li></li></ul>"},
      {"unwrapped section", "<section>t<b>u</b></section>", "t<b>u</b>"},
      {"iframe dropped", "<iframe>a<b>b</b></iframe>c", "c"},
      {"select dropped", "<select><option>x</select>y", "y"},
      {"template without end", "a<template>x<p>y", "a"},
      {"comparison", "1 < 2", "1 &lt; 2"},
      {"ampersand and gt copied", "a & b > c &amp;", "a & b > c &amp;"},
      {"text never decoded", "&lt;b&gt;", "&lt;b&gt;"},
      // end tags
      {"end tag closes inner", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
      {"end tag of element not open", "x</b>y", "xy"},
      {"end tag with junk", "<b>x</b foo=\"<\">y", "<b>x</b>y"},
      {"end tag without gt", "<b>x</b", "<b>x&lt;/b</b>"},
      {"empty end tag", "a</>b", "a&lt;/>b"},
      {"end tag with space", "<b>x</ b>y", "<b>x</b>y"},
      {"void end tag", "a</br>b", "ab"},
      // malformed start tags
      {"start tag at end", "a<b", "a&lt;b"},
      {"unclosed quote", "<p title=\"x>y", "&lt;p title=\"x>y"},
      {"unclosed quote rescans", "<p title=\"x<b>y", "&lt;p title=\"x<b>y</b>"},
      {"lt before digit", "<1>", "&lt;1>"},
      {"double lt", "<<b>x</b>", "&lt;<b>x</b>"},
      // attributes
      {"repeated attribute keeps first", "<p title=a TITLE=b>x</p>", R"~(<p title="a">x</p>)~"},
      {"unquoted value with slash", "<a href=https://x/y>z</a>", R"~(<a href="https://x/y">z</a>)~"},
      {"stray equals", "<p =x title=t>", R"~(<p title="t"></p>)~"},
      {"attribute with colon", R"~(<p xlink:title="x" title="y">)~", R"~(<p title="y"></p>)~"},
      {"quot re-escaped", R"~(<p title="a &quot;b&quot;">)~", R"~(<p title="a &quot;b&quot;"></p>)~"},
      {"apostrophe reference", R"~(<p title="it&#39;s">)~", R"~(<p title="it's"></p>)~"},
      {"single-quoted value", R"~(<p title='a"b'>)~", R"~(<p title="a&quot;b"></p>)~"},
      {"valueless attribute", "<ol reversed>", R"~(<ol reversed=""></ol>)~"},
      {"class and id dropped", R"~(<div class="c" id="i" dir="rtl" data-x="1">)~",
       R"~(<div dir="rtl"></div>)~"},
      {"ol attributes", R"~(<ol start=3 type=a reversed onclick=x>)~",
       R"~(<ol start="3" type="a" reversed=""></ol>)~"},
      {"td attributes", "<td colspan=2 rowspan=3 width=5>", R"~(<td colspan="2" rowspan="3"></td>)~"},
      {"font attributes", "<font face=Arial size=3 color=red style=\"COLOR:blue\">x",
       R"~(<font face="Arial" size="3" color="red" style="color: blue">x</font>)~"},
      {"type only on ol", R"~(<ul type="disc" start="2">)~", "<ul></ul>"},
      // links
      {"javascript link", R"~(<a href="javascript:alert(1)">x</a>)~", "<a>x</a>"},
      {"encoded javascript link", R"~(<a href="&#106;avascript:x">x</a>)~", "<a>x</a>"},
      {"leading space link", R"~(<a href=" https://x">x</a>)~", "<a>x</a>"},
      {"long s in scheme", "<a href=\"http\xC5\xBF://x/../y\">x</a>", "<a>x</a>"},
      {"web link kept", R"~(<a href="HTTPS://x?a=1&amp;b=2" title="t">x</a>)~",
       R"~(<a href="HTTPS://x?a=1&amp;b=2" title="t">x</a>)~"},
      {"attachment link", R"~(<a data-attachment="f.pdf" href="data:application/pdf;base64,AAAA">f</a>)~",
       R"~(<a data-attachment="f.pdf" href="data:application/pdf;base64,AAAA">f</a>)~"},
      {"data link without attachment", R"~(<a href="data:application/pdf;base64,AAAA">f</a>)~", "<a>f</a>"},
      {"attachment attribute without data URL", R"~(<a data-attachment="f" href="https://x">f</a>)~",
       R"~(<a href="https://x">f</a>)~"},
      {"href only on a", R"~(<p href="https://x">)~", "<p></p>"},
      // images
      {"web image with alt", R"~(<img src="https://x/a.png" alt="A &amp; <B>">)~", "A &amp; &lt;B&gt;"},
      {"web image without alt", R"~(<img src="https://x/a.png">)~", "Image"},
      {"image without source", "<img>", "Image"},
      {"svg image", R"~(<img src="data:image/svg+xml;base64,AA">)~",
       R"~(<a data-attachment="Image.svg" href="data:image/svg+xml;base64,AA">Image.svg</a>)~"},
      {"other image type with alt", R"~(<img src="data:image/x-foo,AA" alt="pic">)~",
       R"~(<a data-attachment="pic" href="data:image/x-foo,AA">pic</a>)~"},
      {"raster image",
       R"~(<img src="data:image/png;base64,AA" alt="a" width="10" onerror="x" class="c" height=5>)~",
       R"~(<img src="data:image/png;base64,AA" alt="a" width="10" height="5">)~"},
      {"image in dropped content", R"~(<object><img src="https://x"></object>)~", ""},
      // checklists
      {"checklist false in upper case", R"~(<ul data-checklist="FALSE"><li data-checked="true">a</li></ul>)~",
       "<ul><li>a</li></ul>"},
      {"checklist",
       R"~(<ul data-checklist><li>a</li><li data-checked="TRUE">b</li><li data-checked=no>c</li></ul>)~",
       R"~(<ul data-checklist=""><li data-checked="false">a</li><li data-checked="true">b</li>)~"
       R"~(<li data-checked="false">c</li></ul>)~"},
      {"checklist value kept", R"~(<ul data-checklist="yes"><li data-checked="true" value="3">a</ul>)~",
       R"~(<ul data-checklist=""><li data-checked="true" value="3">a</li></ul>)~"},
      {"li inside unwrapped element", "<ul data-checklist><section><li>a</li></section></ul>",
       R"~(<ul data-checklist=""><li>a</li></ul>)~"},
      {"li inside span in checklist", "<ul data-checklist><span><li data-checked=true>a",
       R"~(<ul data-checklist=""><span><li>a</li></span></ul>)~"},
      // style
      {"style without allowed declaration", R"~(<span style="position: fixed">x</span>)~", "<span>x</span>"},
      {"style partly kept", R"~(<span style="color: red; background: url(x)">x</span>)~",
       R"~(<span style="color: red">x</span>)~"},
      {"style entities decoded first", R"~(<span style="color:red&#59;background-color:blue">x</span>)~",
       R"~(<span style="color: red; background-color: blue">x</span>)~"},
      // video
      {"video without id", "<video>x</video>y", "y"},
      {"video with sources", with_id(R"~(<video data-media="{ID}"><source src="x"><p>t</p></video>z)~"),
       with_id(R"~(<video data-media="{ID}"></video>z)~")},
      {"video in dropped element", with_id(R"~(<object><video data-media="{ID}"></video></object>)~"), ""},
      {"video with upper-case id", R"~(<video data-media="0123456789ABCDEF0123456789abcdef"></video>)~", ""},
      {"video placeholder attributes",
       with_id(R"~(<video data-media="{ID}" data-name="a&amp;b" data-type="VIDEO/MP4" data-size="123" )~"
               R"~(data-duration="1234567890123456" data-width="x" data-height="000000000000001" )~"
               R"~(poster="data:image/png,AA" src="x" controls onerror=y>)~"),
       with_id(R"~(<video data-media="{ID}" data-name="a&amp;b" data-type="video/mp4" data-size="123" )~"
               R"~(data-height="000000000000001" poster="data:image/png,AA"></video>)~")},
      {"video empty name kept, bad type and svg poster dropped",
       with_id(
           R"~(<video data-media="{ID}" data-name="" data-type="video/mp4;x" poster="data:image/svg+xml,x">)~"),
       with_id(R"~(<video data-media="{ID}" data-name=""></video>)~")},
      {"self-closed video", with_id(R"~(<video data-media="{ID}"/>x)~"),
       with_id(R"~(<video data-media="{ID}"></video>x)~")},
      // raw text, comments, declarations
      {"textarea skipped", "<textarea><b>x</textarea >y", "y"},
      {"raw text end needs only white space", "<script>a</script x>b</script>c", "c"},
      {"raw text end in other case", "<script>a</SCRIPT>c", "c"},
      {"unterminated raw text", "a<style>b", "a"},
      {"script inside dropped", "<iframe><script>x</iframe></script>y</iframe>z", "z"},
      {"comment", "a<!-- <b> -->b", "ab"},
      {"unterminated comment", "a<!-- b", "a"},
      {"short comment", "a<!-->b-->c", "ac"},
      {"doctype", "<!DOCTYPE html>a", "a"},
      {"processing instruction", "<?xml version=\"1.0\"?>a", "a"},
      {"unterminated declaration", "a<!b", "a"},
      {"cdata", "<![CDATA[x]]>y", "y"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_note_html(c.input), c.expected) << c.what;
    // The same call with the table of failing start tags switched off and no trace asked for. The
    // table may only save time, so the expected text is the same.
    EXPECT_EQ(detail::sanitize_note_html(c.input, false, nullptr), c.expected) << c.what;
  }
}

TEST(SanitizeNoteHtml, HostileBodiesComeOutInert) {
  for (const std::string& body : testing::hostile_note_bodies()) {
    // A fresh trace for each body, so that flags raised by one cannot excuse a difference in the
    // next.
    detail::SanitizeTrace trace;
    const std::string out = detail::sanitize_note_html(body, true, &trace);
    auto problem = testing::find_unsafe_construct(out);
    // The problem is dereferenced only when the check fails, which is just when it has a value,
    // because the streamed part of an assertion is not evaluated on success.
    EXPECT_FALSE(problem) << *problem << "\n input: " << body << "\noutput: " << out;
    // The native side sanitizes again whatever it reads back: a second pass
    // changes nothing, but for the two rules the trace reports, and a third
    // pass never does.
    const std::string again = sanitize_note_html(out);
    if (!trace.wrote_self_closed_element && !trace.wrote_li_under_unwrapped) {
      EXPECT_EQ(again, out) << body;
    }
    EXPECT_FALSE(testing::find_unsafe_construct(again)) << body;
    // Holds with or without the two exceptions: whatever the second pass changed, it has nothing
    // left to change afterwards.
    EXPECT_EQ(sanitize_note_html(again), again) << body;
  }
}

// Bodies where a second pass legitimately differs from the first, because a
// rule depends on context the first pass removes.
TEST(SanitizeNoteHtml, KnownSecondPassDifferences) {
  // The third body shows what must not raise a flag: a self-closed void element, a self-closed
  // image, and an unwrapped element inside a list item instead of between the item and its list. A
  // flag raised there would needlessly switch off the stricter comparison in the test above.
  detail::SanitizeTrace a, b, none;
  detail::sanitize_note_html("<div/>x", true, &a);
  detail::sanitize_note_html("<ul data-checklist><section><li>a", true, &b);
  detail::sanitize_note_html("<br/><img/><ul data-checklist><li><section>x</section></li></ul>", true, &none);
  EXPECT_TRUE(a.wrote_self_closed_element);
  EXPECT_TRUE(b.wrote_li_under_unwrapped);
  EXPECT_FALSE(none.wrote_self_closed_element || none.wrote_li_under_unwrapped);
  // A self-closed non-void element is written as a start tag alone; read again
  // it is an ordinary open element and gets its end tag.
  EXPECT_EQ(sanitize_note_html(sanitize_note_html("<div/>x")), "<div>x</div>");
  // An li is in a checklist only when its parent on the stack is the list; an
  // unwrapped element between them vanishes in the first pass.
  EXPECT_EQ(sanitize_note_html(sanitize_note_html("<ul data-checklist><section><li>a")),
            R"~(<ul data-checklist=""><li data-checked="false">a</li></ul>)~");
}

// Joins random pieces until the text has at least the asked length. It can run over by up to 18
// bytes, since the longest piece has 19. No piece is empty, so the loop comes to an end.
std::string random_soup(std::mt19937& rng, size_t length) {
  static const std::string_view pieces[] = {"<",
                                            ">",
                                            "/",
                                            "=",
                                            "\"",
                                            "'",
                                            " ",
                                            "a",
                                            "p",
                                            "b",
                                            "li",
                                            "ul",
                                            "x",
                                            "!",
                                            "-",
                                            "&",
                                            ";",
                                            "<p",
                                            "</",
                                            "<a ",
                                            "title",
                                            "href=",
                                            "<script>",
                                            "</script>",
                                            "<!--",
                                            "-->",
                                            "<ul data-checklist>",
                                            "<img src=",
                                            "data:image/png,",
                                            "<video data-media=",
                                            "\n"};
  // Both bounds are included, hence the minus one.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::string s;
  while (s.size() < length) s += pieces[pick(rng)];
  return s;
}

// Minimum lengths run from 1 to 120, so each of them comes up 25 times in 3000 rounds. The seed is
// fixed, which makes a failure repeat with the same standard library; another library may draw
// other pieces from the same seed.
TEST(SanitizeNoteHtml, FailingTagTableChangesNothingButTime) {
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string s = random_soup(rng, 1 + i % 120);
    ASSERT_EQ(sanitize_note_html(s), detail::sanitize_note_html(s, false, nullptr)) << s;
  }
}

// Written over a reused buffer, each body gives what the returning form
// gives, whatever the buffer held and however large it was: random soups, a
// picture's data URL of megabytes, then short bodies after it; bodies with
// and without single quotes (the walk looks for the last of each quote).
TEST(SanitizeNoteHtml, ReusedBufferGivesTheSameText) {
  std::mt19937 rng(777);
  std::vector<std::string> bodies;
  for (int i = 0; i < 300; ++i) bodies.push_back(random_soup(rng, 1 + i % 90));
  // More than five million bytes of payload, so the buffer grows far beyond what the bodies after
  // it need.
  const std::string picture = "data:image/jpeg;base64," + std::string(5 << 20, 'Q') + "/+=";
  // Mixes the two kinds of quote in one tag, with the single quotes after the very long
  // double-quoted value.
  bodies.push_back("<p>Holiday</p><p><img src=\"" + picture + "\" alt='a &amp; b'></p><p>after</p>");
  bodies.push_back("<p>x</p><img src=\"" + picture + "\">");
  // Order matters from here on: short bodies follow the huge ones, so text left behind by a longer
  // result would show. In this one the title ends at the second quote and the rest is read as an
  // attribute of its own with an odd name.
  bodies.push_back("<p title='it''s'>short</p>");
  // An empty body must leave an empty buffer, not the text of the body before.
  bodies.push_back("");
  bodies.push_back("<img src='x' alt=\"a\">tail");
  // Starts out filled, so that a call which appends instead of replacing fails on the very first
  // body.
  std::string out = "left over from before";
  for (const std::string& body : bodies) {
    sanitize_note_html_into(body, out);
    // Only the first 80 bytes are printed, because two of the bodies are megabytes long.
    ASSERT_EQ(out, sanitize_note_html(body)) << body.substr(0, 80);
  }
}

// The CPU time of this thread (not wall time: other work on the machine does
// not count), in nanoseconds.
std::int64_t thread_cpu_ns() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  // The seconds are widened to 64 bits before the multiplication, so the product is not formed in
  // a narrower type.
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The least CPU time of three runs of sanitize_note_html on `body`.
std::int64_t sanitize_cost(const std::string& body) {
  // Other load and cold caches can only add to a run, so the smallest of the three is nearest to
  // the real cost.
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (int run = 0; run < 3; ++run) {
    const std::int64_t start = thread_cpu_ns();
    const std::string out = sanitize_note_html(body);
    // The clock is read again before the output is checked, which keeps the checker's own cost out
    // of the result.
    best = std::min(best, thread_cpu_ns() - start);
    EXPECT_FALSE(testing::find_unsafe_construct(out)) << body.substr(0, 40);
  }
  // At least 1, because the caller divides by this value.
  return std::max<std::int64_t>(best, 1);
}

// Each pattern is measured at 12,500 and at 100,000 repeats, and the larger cost is divided by the
// smaller. Both runs happen on the same machine and build, so a slow or instrumented one raises
// both sides of the ratio.
TEST(SanitizeNoteHtml, BrokenMarkupStaysLinear) {
  // Markup that breaks off again and again. If every "<" re-read the rest of
  // the body, eight times the input would cost about 64 times the work; a
  // linear walk costs about 8 times (up to about 12 here, with caches). The
  // ratio of the two costs is compared, never a time of its own.
  constexpr std::size_t kSmall = 12'500, kLarge = 8 * kSmall;
  // Lies well above the 12 that a linear walk may reach and at half of the 64 that a quadratic one
  // would need, which leaves room for noise on both sides.
  constexpr double kMostRatio = 32;
  struct Pattern {
    std::string_view unit;
    std::string_view tail;
    std::string_view then = "";  // repeated as often as `unit`, after it
  };
  // The patterns strain different parts of the walk: quotes and tags that do not finish, deep
  // nesting, raw text without an end, runs of ampersands. The one with a second unit opens 12,500
  // unknown elements and then sends as many end tags that match none of them. Searching the whole
  // stack for each would take over 156 million comparisons in the small run and ten billion in the
  // large one.
  const Pattern patterns[] = {
      {"<a x='", ">'"}, {"<a x=\"", ">"},  {"</a", ">"},        {"<a<a", "='>"}, {"<b>", ""},
      {"<x>", "</y>"},  {"</y>", ""},      {"<script>", ""},    {"&", ""},       {"<p title=&", ">"},
      {"<!", ""},       {"<a b c d ", ""}, {"<x>", "", "</y>"}, {"<a =", ">"},
  };
  // Everything but the short tail grows with the count, so the two inputs differ in length by very
  // nearly a factor of 8. Reserving first avoids repeated growth while the text is built.
  const auto repeat = [](const Pattern& p, std::size_t reps) {
    std::string s;
    s.reserve((p.unit.size() + p.then.size()) * reps + p.tail.size());
    for (size_t i = 0; i < reps; ++i) s += p.unit;
    for (size_t i = 0; i < reps; ++i) s += p.then;
    s += p.tail;
    return s;
  };
  for (const Pattern& p : patterns) {
    const std::int64_t small = sanitize_cost(repeat(p, kSmall));
    const std::int64_t large = sanitize_cost(repeat(p, kLarge));
    const double ratio = static_cast<double>(large) / static_cast<double>(small);
    EXPECT_LT(ratio, kMostRatio) << p.unit << p.then << p.tail << ": " << small << " ns, then " << large
                                 << " ns";
  }
}

// Pins the four totals, so that an element added, removed or given another flag has to be
// confirmed here. One element may carry several flags and is then counted under each, so the
// totals need not add up to the size of the table.
TEST(ElementClasses, SizesOfTheFourLists) {
  using namespace sanitize_detail;
  int allowed = 0, void_ = 0, raw = 0, dropped = 0;
  for (const auto& e : kElementClasses) {
    allowed += (e.flags & kAllowed) != 0;
    void_ += (e.flags & kVoid) != 0;
    raw += (e.flags & kRawText) != 0;
    dropped += (e.flags & kDropped) != 0;
    // The lookup must return the entry's own position. This also rules out a name listed twice,
    // since the lookup could give only one of the two positions.
    EXPECT_EQ(find_element_class(e.name), &e - kElementClasses) << e.name;
  }
  EXPECT_EQ(allowed, 51);
  EXPECT_EQ(void_, 15);
  EXPECT_EQ(raw, 4);
  EXPECT_EQ(dropped, 14);
  // An element without an entry gives -1. As the edge cases above show for this one, its tags are
  // removed and its content stays.
  EXPECT_EQ(find_element_class("section"), -1);
  EXPECT_EQ(find_element_class("P"), -1);  // callers lower-case first
}

// The lookup does no case folding, so names have to be lower-cased before they are stored and
// before they are asked for. An empty list simply finds nothing.
TEST(FindHtmlAttribute, ByteForByte) {
  std::vector<HtmlAttribute> attrs = {{"title", "a"}, {"href", "b"}};
  EXPECT_EQ(find_html_attribute(attrs, "href"), "b");
  EXPECT_EQ(find_html_attribute(attrs, "HREF"), std::nullopt);
  EXPECT_EQ(find_html_attribute({}, "href"), std::nullopt);
}

}  // namespace
}  // namespace tarnix
