#include "tests/tools/browser.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "tests/tools/clip_fixtures.h"

namespace vmx {
namespace tool {

std::vector<std::string> PageLinks(const std::string& page) {
  std::vector<std::string> links;
  for (const char* attribute : {"src=\"", "href=\""}) {
    for (size_t at = page.find(attribute); at != std::string::npos;
         at = page.find(attribute, at + 1)) {
      const size_t from = at + strlen(attribute);
      links.push_back(page.substr(from, page.find('"', from) - from));
    }
  }
  return links;
}

std::string UrlDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool HaveChromium() { return system("chromium --version >/dev/null 2>&1") == 0; }

std::string ShowInChromium(const TempDir& dir, const std::string& page, const std::string& script) {
  const std::string check = R"(<!DOCTYPE html><html><body>
<iframe id=f src=")" + page +
                            R"(" style="width:1200px;height:900px"></iframe>
<script>
const out = [];
function finish() {
  const p = document.createElement('pre');
  p.id = 'result';
  p.textContent = out.join('\n') + '\nend';
  document.body.appendChild(p);
}
document.getElementById('f').onload = () => {
  const d = document.getElementById('f').contentDocument;
  if (!d) { out.push('no access to the page'); finish(); return; }
  for (const img of d.images)
    if (!img.complete || img.naturalWidth === 0) out.push('missing ' + img.getAttribute('src'));
)" + script + R"(};
</script></body></html>)";
  WriteBytes(dir.File("check.html"), std::vector<uint8_t>(check.begin(), check.end()));
  const std::string dom = Shell(dir,
                                "timeout 60 chromium --headless --no-sandbox --disable-gpu "
                                "--allow-file-access-from-files --virtual-time-budget=10000 "
                                "--dump-dom " +
                                    Quote("file://" + dir.File("check.html")));
  const size_t from = dom.find("<pre id=\"result\">");
  return from == std::string::npos ? "no result: " + dom
                                   : dom.substr(from + 17, dom.find("</pre>", from) - from - 17);
}

}  // namespace tool
}  // namespace vmx
