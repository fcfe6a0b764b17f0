#include "tools/corpus/html.h"

#include <stdio.h>

namespace vmx {
namespace tool {

std::string HtmlText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UrlPath(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      char hex[4];
      snprintf(hex, sizeof(hex), "%%%02X", u);
      out += hex;
    }
  }
  return out;
}

std::string PageStart(const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + HtmlText(title) +
         "</title>\n<style>\n"
         "body{font-family:sans-serif;margin:1.5em;max-width:1400px}\n"
         "table{border-collapse:collapse;margin:0.5em 0}\n"
         "th,td{border:1px solid #ccc;padding:2px 8px;text-align:right}\n"
         "th{background:#eee;cursor:pointer}\n"
         "td.name,th.name{text-align:left}\n"
         "tr.failed td{background:#fdd}\n"
         "tr.total td{font-weight:bold;background:#f4f4f4}\n"
         "img{max-width:100%;image-rendering:pixelated}\n"
         ".note{color:#555}\n"
         "</style></head><body>\n";
}

std::string SortScript() {
  return R"(<script>
for (const table of document.querySelectorAll('table.sortable')) {
  const body = table.tBodies[0];
  table.querySelectorAll('thead th').forEach((th, column) => {
    th.addEventListener('click', () => {
      const down = th.dataset.order !== 'up';
      th.dataset.order = down ? 'up' : 'down';
      const key = row => {
        const cell = row.cells[column];
        const v = cell.dataset.v;
        return v === undefined ? cell.textContent : (v === '' ? NaN : parseFloat(v));
      };
      const rows = Array.from(body.rows);
      rows.sort((a, b) => {
        const x = key(a), y = key(b);
        if (typeof x === 'number' || typeof y === 'number') {
          // Cells without a value go last either way.
          if (isNaN(x) || isNaN(y)) return isNaN(x) - isNaN(y);
          return down ? x - y : y - x;
        }
        return down ? x.localeCompare(y) : y.localeCompare(x);
      });
      for (const row of rows) body.appendChild(row);
    });
  });
}
</script>
)";
}

}  // namespace tool
}  // namespace vmx
