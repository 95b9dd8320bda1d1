/*
 * Builds the page by joining a fixed head, one paragraph, an optional countdown script and a fixed
 * tail.
 */
#include "signing/pkg/oauthflow/success_page.h"

#include <fmt/format.h>

namespace varnel::oauthflow {
namespace {

// Leaves the main element open for the paragraph; kTail closes it. This text never passes through
// fmt, so its CSS braces stay single.
constexpr char kHead[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>varnel authentication</title>
<style>
body { font-family: sans-serif; background: #f6f7f9; color: #1f2328; margin: 0; }
main { max-width: 32rem; margin: 10vh auto; padding: 2rem; background: #fff;
       border-radius: 8px; box-shadow: 0 1px 4px rgba(0,0,0,.15); text-align: center; }
h1 { font-size: 1.4rem; margin: 1rem 0 .5rem; }
p { margin: .5rem 0; }
</style>
</head>
<body>
<main>
<svg width="64" height="64" viewBox="0 0 64 64" aria-hidden="true">
<circle cx="32" cy="32" r="30" fill="#2da44e"/>
<path d="M18 33 l9 9 l19 -20" stroke="#fff" stroke-width="6" fill="none" stroke-linecap="round" stroke-linejoin="round"/>
</svg>
<h1>varnel authentication successful!</h1>
)";

constexpr char kTail[] = R"(</main>
</body>
</html>
)";

}  // namespace

Result<std::string> GetInteractiveSuccessHTML(bool auto_close, int timeout_seconds) {
  std::string page = kHead;
  if (!auto_close) {
    page += "<p>You may now close this page.</p>\n";
    return page + kTail;
  }
  page += "<p id=\"autoclose\">You may now close this page.</p>\n";
  // Doubled braces come out as single ones; {0} is the timeout. With 7, the count starts at 7,
  // drops each second, and the window is asked to close after 7 * 1000 ms. The script follows the
  // paragraph so that the element exists when it is looked up. A timeout of 0 shows the closing
  // text at once.
  page += fmt::format(R"(<script>
(function () {{
  var count = {0};
  var el = document.getElementById("autoclose");
  function show() {{
    if (count <= 0) {{
      el.textContent = "This page will close now, thank you!";
    }} else {{
      el.textContent = "This page will close automatically in " + count + " seconds...";
    }}
  }}
  show();
  var timer = setInterval(function () {{
    count -= 1;
    show();
    if (count <= 0) clearInterval(timer);
  }}, 1000);
  setTimeout(function () {{ window.close(); }}, {0} * 1000);
}})();
</script>
)",
                      timeout_seconds);
  return page + kTail;
}

}  // namespace varnel::oauthflow
