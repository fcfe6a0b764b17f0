// The static pages of compare and eval: text escaped for HTML, links escaped for URLs, and the
// small script that sorts a table by the column clicked.
#pragma once

#include <string>

namespace vmx {
namespace tool {

// |text| (valid UTF-8) with &, <, >, " and ' as entities.
std::string HtmlText(const std::string& text);
// A relative path as a URL: every byte but letters, digits, "-._~" and "/" as %XX, so that "#",
// "?" and "%" in a file name still lead to the file.
std::string UrlPath(const std::string& path);
// The page's head with |title| and the shared style; the body follows.
std::string PageStart(const std::string& title);
// Makes every <table class="sortable"> sort by a column when its header is clicked: by each
// cell's data-v number where it has one, else by its text; a second click reverses.
std::string SortScript();

}  // namespace tool
}  // namespace vmx
