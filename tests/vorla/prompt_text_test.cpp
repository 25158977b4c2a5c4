// Headings, quoted names and amounts read from prompts; HTML escaping and the
// clean-up of HTML that a model wrote.
#include <gtest/gtest.h>

#include <cmath>

#include "core/vorla/vorla.h"

namespace tavro::vorla {
namespace {

// A known lead-in such as "Scrivi una sezione su " is cut from the front once, in whatever letter
// case, so the second "scrivi" of "Scrivi scrivi report" stays. It must end in a plain space:
// "scrivimi", and "scrivi" before a tab, are kept. The end is then trimmed of '.', '?' and '!' in
// that order and in one pass, which is why "Ciao?." loses both marks, "Ciao.?" keeps its full stop
// and "Ciao?!" its question mark. At least four characters must remain: "abc" gives the fallback,
// "abcd" a heading.
TEST(PromptText, TopicHeading) {
  const std::string fb = "Fallback";
  // The cap is 64 characters and not 64 bytes: seventy letters shrink to "A" plus 63 more, and a
  // two-byte first letter still leaves room for 63 after it. Upper-casing the first letter works
  // outside ASCII too, while inner line breaks and double spaces pass through unchanged.
  struct Case {
    std::string prompt, heading;
  } cases[] = {
      {"Scrivi una sezione su rischi operativi.", "Rischi operativi"},
      {"REDIGI UN PARAGRAFO SU budget 2026", "Budget 2026"},
      {"Scrivi scrivi report", "Scrivi report"},
      {"una sezione su scrivi il bilancio", "Scrivi il bilancio"},
      {"Crea una slide su AI", fb},
      {"", fb},
      {" \t\n ", fb},
      {".?!", fb},
      {"...?!", "...?"},
      {"Ciao.?", "Ciao."},
      {"Ciao?.", "Ciao"},
      {"Ciao?!", "Ciao?"},
      {"Rischi operativi .", "Rischi operativi "},
      {"\xC3\xA9lite dei fornitori", "\xC3\x89lite dei fornitori"},
      {"scrivimi una nota", "Scrivimi una nota"},
      {"scrivi\tuna nota", "Scrivi\tuna nota"},
      {"riga uno\n\nriga  due", "Riga uno\n\nriga  due"},
      {std::string(70, 'a'), "A" + std::string(63, 'a')},
      {"\xC3\xA8" + std::string(69, 'x'), "\xC3\x88" + std::string(63, 'x')},
      {"abc", fb},
      {"abcd", "Abcd"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_topic_heading(c.prompt, fb), c.heading) << c.prompt;
  // The fallback comes back untouched, neither trimmed nor capitalised, so a caller has to pass it
  // in its final form.
  EXPECT_EQ(extract_topic_heading("", "  keep as is "), "  keep as is ");
}

// Text between two equal quote marks is trimmed and accepted from 3 up to 31 characters. A
// double-quoted text of the wrong length does not lead on to the next double-quoted one, so
// "valid" after 32 letters goes unread, but single quotes still get their turn, as 'Costi' after
// "ab" shows. Apostrophes count as single quotes: "dell'area nord e l'area" yields "area nord e
// l". Typographic quotes open nothing.
TEST(PromptText, QuotedIdentifier) {
  struct Case {
    std::string prompt;
    std::optional<std::string> name;
  } cases[] = {
      {R"(foglio " Vendite Q1 " e altro)", "Vendite Q1"},
      {R"(a "abc" b)", "abc"},
      {R"(a "ab" b 'Costi' c)", "Costi"},
      {"a \"" + std::string(31, 'x') + "\"", std::string(31, 'x')},
      {"a \"" + std::string(32, 'x') + "\" \"valid\"", std::nullopt},
      {R"(un " solo e 'Nord')", "Nord"},
      {"crea il foglio dell'area nord e l'area sud", "area nord e l"},
      {"nessuna virgoletta", std::nullopt},
      {"\xE2\x80\x9C"
       "Tipografiche"
       "\xE2\x80\x9D",
       std::nullopt},
      {"\"\xC3\xA8\xC3\xA8\xC3\xA8\"", "\xC3\xA8\xC3\xA8\xC3\xA8"},  // three characters, six bytes
  };
  for (const auto& c : cases) EXPECT_EQ(extract_quoted_identifier(c.prompt), c.name) << c.prompt;
}

// A number starts at an ASCII digit and may hold one decimal point; the comma separates, so
// "12,5%" gives 12 and 5. Signs, exponents and suffixes are not applied: "-5" is 5, "1e6" is 1 and
// 6, "500k" is 500. Runs with several points, such as "1.250.000" or "3...", are left out, though
// the single point closing "2024." is accepted. Zeros go as well, and so do 2026, 2027 and 2028,
// while 2024 and 2025 count as amounts. Order and duplicates are kept.
TEST(PromptText, Numbers) {
  struct Case {
    std::string prompt;
    std::vector<double> numbers;
  } cases[] = {
      {"Budget 2026: ricavi 1.250.000, margine 12,5% e crescita 0.5 nel 2027", {12, 5, 0.5}},
      {"chiusura 2024.", {2024}},
      {"saldo 3... poi 4", {4}},
      {"-5", {5}},
      {"1e6", {1, 6}},
      {".5", {5}},
      {"0 e 0.0", {}},
      {"15% di 500k", {15, 500}},
      {"", {}},
      {"2028 2027 2026 2025", {2025}},
      {"7 7", {7, 7}},
      {"\xD9\xA3 arabo", {}},  // a digit outside ASCII is no digit
  };
  for (const auto& c : cases)
    EXPECT_EQ(extract_numbers_from_prompt(c.prompt), c.numbers) << c.prompt;
  // Four hundred nines exceed the range of a double. The value is reported as infinity and not
  // dropped, so whoever uses the list must test for finite amounts before calculating with them.
  auto huge = extract_numbers_from_prompt(std::string(400, '9'));
  ASSERT_EQ(huge.size(), 1u);
  EXPECT_TRUE(std::isinf(huge[0]));
}

// Apostrophes stay as they are, so the result is meant for element text or a double-quoted
// attribute. Existing references are escaped again ("&amp;" becomes "&amp;amp;"), which means a
// text must pass through exactly once.
TEST(PromptText, HtmlEscape) {
  EXPECT_EQ(html_escape(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(html_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_escape(""), "");
}

// Dropping has two forms. A div loses just its tags and its paragraph survives, whereas script and
// style take their content with them. The end of a script is found in any letter case and with a
// space before the bracket, and a closing p tag inside its string does not end it. An anchor gets
// its rel value even when its href is refused. The scheme is judged after references are decoded
// and tabs and leading spaces discounted, because a browser does the same before following a link.
TEST(ModelHtml, KeepsTheEditorsTagsAndDropsTheRest) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<h2>Titolo</h2><p><strong>a</strong> <em>b</em></p><ul><li><p>x</p></li></ul>",
       "<h2>Titolo</h2><p><strong>a</strong> <em>b</em></p><ul><li><p>x</p></li></ul>"},
      {"<table><tbody><tr><th colspan=\"2\">h</th></tr><tr><td>1</td></tr></tbody></table>",
       "<table><tbody><tr><th colspan=\"2\">h</th></tr><tr><td>1</td></tr></tbody></table>"},
      {"<p>a<script>alert(1)</script>b</p>", "<p>ab</p>"},
      {"<p>a<SCRIPT type=x>alert('</p>')</ScRiPt >b</p>", "<p>ab</p>"},
      {"<p onclick=\"steal()\" style=\"x\" class='c'>t</p>", "<p>t</p>"},
      {"<img src=x onerror=alert(1)>", ""},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"jav&#x61;script:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"java\tscript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"data:text/html,x\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"https://example.org/a?b=1\" target=_blank>x</a>",
       "<a href=\"https://example.org/a?b=1\" rel=\"noopener noreferrer\">x</a>"},
      {"<a href='#sez'>x</a>", "<a href=\"#sez\" rel=\"noopener noreferrer\">x</a>"},
      {"<iframe src=x></iframe><style>p{}</style><p>ok</p>", "<p>ok</p>"},
      {"<!-- <script>x</script> --><p>ok</p>", "<p>ok</p>"},
      {"<svg><script>x</script></svg><p>ok</p>", "<p>ok</p>"},
      {"<div><p>a</p></div>", "<p>a</p>"},
      {"3 < 4 > 2", "3 &lt; 4 &gt; 2"},
      {"<p title=\"a\">x</p><br/><br>", "<p>x</p><br><br>"},
      {"<p>non chiuso <b", "<p>non chiuso "},
      {"<p>&amp; &lt;ok&gt;</p>", "<p>&amp; &lt;ok&gt;</p>"},
      {"<a href=\"https://x.org/\"onmouseover=alert(1)>x</a>",
       "<a href=\"https://x.org/\" rel=\"noopener noreferrer\">x</a>"},
      // A named reference a browser reads as a colon hides no scheme either.
      {"<a href=\"javascript&colon;alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"java&Tab;script:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"<a href=\"https://x.org/?a=1&amp;b=2\">x</a>",
       "<a href=\"https://x.org/?a=1&amp;b=2\" rel=\"noopener noreferrer\">x</a>"},
  };
  // Whole strings are compared, so the written form counts too: attribute values come back in
  // double quotes whatever the input used, a self-closed br loses its slash, and a lone bracket in
  // text becomes a reference.
  for (const auto& c : cases) EXPECT_EQ(sanitize_model_html(c.in), c.out) << c.in;
}

// Ordinary Markdown comes back byte for byte.
TEST(ModelMarkdown, OrdinaryMarkdownIsLeftAsWritten) {
  // The samples hold brackets, ampersands and link targets that a plain HTML pass would alter:
  // comparisons, quote markers, autolinks, generics inside code, and markup shown in spans or
  // fences. The anchor already carries the rel value the cleaner writes; without it the text would
  // not come back equal.
  const char* cases[] = {
      "# Titolo\n\n**Grassetto** e *corsivo*, `codice`.",
      "3 < 4 e 5 > 2; a<b, x <= y, <3",
      "> citazione\n> > annidata",
      "- uno\n- due\n  1. tre",
      "[Quenmar](https://example.org/a?b=1&c=2 \"titolo\") e ![logo](img/logo.png)",
      "<https://example.org/x> e <mario.rossi@example.org>",
      "[rif]: https://example.org/doc\n\nVedi [rif].",
      "Il tag `<script>` e `vector<int>`, e ``a ` b``.",
      "```html\n<script>alert(1)</script>\n<img src=x onerror=alert(1)>\n```\ndopo",
      "Testo\n~~~\nstd::vector<int> v; if (a<b && c>d) {}\n~~~",
      "| A | B |\n|---|---|\n| 1 | `x` |",
      "<b>grassetto</b>, <em>enfasi</em> e <a href=\"https://x.org/\" rel=\"noopener "
      "noreferrer\">link</a>",
      "Riga con \\`backtick\\` escapati",
      "&lt;script&gt; come testo, &amp; e &copy;",
      "",
  };
  // Input and expectation are the same string, so even a harmless normalisation, such as decoding
  // "&copy;" or changing a fence, makes this fail.
  for (const char* c : cases) EXPECT_EQ(sanitize_model_markdown(c), c) << c;
}

// A model's script, event handlers and javascript: targets go, in every
// place the renderer would pass them on as HTML.
TEST(ModelMarkdown, HtmlGoesThroughTheAllowList) {
  // A refused link target goes together with its parentheses and the bracketed text stays; a
  // reference definition keeps its label and colon, and an autolink vanishes whole. Padding, angle
  // brackets, backslash escapes and character references do not hide a scheme, since Markdown
  // resolves them before the href is written.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Ciao<script>alert(1)</script> mondo", "Ciao mondo"},
      {"<script>\nfetch('/api')\n</script>\nTesto", "\nTesto"},
      {"![x](y)<img src=x onerror=alert(1)>", "![x](y)"},
      {"<p onclick=\"x()\">a</p>", "<p>a</p>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"[clic](javascript:alert(1)) e [ok](https://x.org)", "[clic] e [ok](https://x.org)"},
      {"[clic](  <javascript:alert(1)> \"t\")", "[clic]"},
      {"[clic](javascript\\:alert(1))", "[clic]"},
      {"[clic](java&#x73;cript:alert(1))", "[clic]"},
      {"![img](data:text/html,x)", "![img]"},
      {"[r]: javascript:alert(1)\n\n[r]", "[r]: \n\n[r]"},
      {"<javascript:alert(1)> e <https://ok.org>", " e <https://ok.org>"},
      {"<!-- nascosto --> visibile", " visibile"},
      {"<iframe src=x></iframe>fine", "fine"},
      // Code the renderer may not read as code is not spared.
      {"<p>`<img src=x onerror=alert(1)>`</p>", "<p>``</p>"},
      // Judged on what is written out: with the <div> gone the line is a code span.
      {"<div>`<img src=x onerror=alert(1)>`</div>", "`<img src=x onerror=alert(1)>`"},
      {"<p>\n`<img src=x onerror=alert(1)>`", "<p>\n``"},
      {"`aperto\ne `<img src=x onerror=alert(1)>`", "`aperto\ne ``"},
      {"| `a|<img src=x onerror=alert(1)>|` |", "| `a||` |"},
      {"\\``<img src=x onerror=alert(1)>`", "\\```"},
      {"[a](/x`) <img src=x onerror=alert(1)> `", "[a](/x`)  `"},
      // A tag left out must not join a span's closing backtick to the next run.
      {"`<img src=x onerror=alert(1)>`<x>`", "`<img src=x onerror=alert(1)>` `"},
      {"<pre>\n\n`<img src=x onerror=alert(1)>`\n\n</pre>", "<pre>\n\n``\n\n</pre>"},
      {"<p>\n```\n<img src=x onerror=alert(1)>\n```", "<p>\n```\n\n```"},
      // A '<' the browser could still close later is written as a reference.
      {"<div onmouseover=alert(1)\n\nciao", "&lt;div onmouseover=alert(1)\n\nciao"},
      {"<p>\nx<img onerror=alert(1) \n\nciao", "<p>\nx&lt;img onerror=alert(1) \n\nciao"},
  };
  // Backticks protect markup just where they form a code span. In CommonMark a line opening with a
  // p tag starts an HTML block that lasts to the next blank line, and a pre block lasts to its
  // closing tag, so backticks and fences in there are ordinary text and the image would be live.
  // In the two-line "aperto" case the first backtick pairs with the next one, which leaves the
  // image outside the span.
  for (const auto& c : cases) EXPECT_EQ(sanitize_model_markdown(c.in), c.out) << c.in;
  for (const auto& c : cases) {
    // Cleaning the cleaned text must change nothing. This catches a removal whose leftovers join
    // into new markup, or a code span that reads differently once the text around it has gone.
    EXPECT_EQ(sanitize_model_markdown(c.out), c.out) << "again: " << c.in;
  }
}

// A reply as large as the gateway takes (4 MiB), made of what each step
// looks ahead for, is read once: none of them scans the rest of the text
// again for every occurrence. (A scan per occurrence would not end within
// the suite's time.)
TEST(ModelMarkdown, LargeRepliesOfOnePatternAreReadOnce) {
  // Where nothing has to disappear, the absent text is "\x01", which occurs in no unit; for those
  // rows the size bound and the running time are what count.
  struct Case {
    std::string_view unit;
    std::string_view absent;  // not in what is written out
  } cases[] = {
      {"<script></script>", "<script"},
      {"<style>x</style>", "style"},
      {"](", "\x01"},
      {"](javascript:", "javascript"},
      {"]:", "\x01"},
      {"]:javascript:", "javascript"},
      {"<a ", "\x01"},
      {"<a x=\"", "\x01"},
      {"` `` ", "\x01"},
      {"> <x> ", "<x>"},
      {"1. <x>", "<x>"},
      {"<<", "\x01"},
      {"<!--", "\x01"},
      {"<!", "\x01"},
      {"`a` [b](c) ", "\x01"},
      {"<p>\n", "\x01"},
  };
  for (const auto& c : cases) {
    // Units are appended until the text reaches 4 MiB, so "<<" is repeated 2,097,152 times. Work
    // that grew with the square of that count would run into trillions of steps.
    std::string text;
    while (text.size() < (size_t{4} << 20)) text += c.unit;
    const std::string out = sanitize_model_markdown(text);
    EXPECT_EQ(out.find(c.absent), std::string::npos) << c.unit;
    // Writing '<' as "&lt;" turns one byte into four, so a text made entirely of "<<" may grow
    // fourfold. Anything beyond that would mean output is being repeated.
    EXPECT_LE(out.size(), text.size() * 4) << c.unit;
  }
  // The HTML allow-list reads many dropped elements once as well.
  std::string html;
  while (html.size() < (size_t{4} << 20)) html += "<p>a</p><script>x</script>";
  EXPECT_EQ(sanitize_model_html(html).find("script"), std::string::npos);
}

}  // namespace
}  // namespace tavro::vorla
