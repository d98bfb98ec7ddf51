#include "writers/WebAssets.h"

#include <string>

const std::string_view kVgaPalette[16] = {
    "#000000", "#0000AA", "#00AA00", "#00AAAA", "#AA0000", "#AA00AA", "#AA5500", "#AAAAAA",
    "#555555", "#5555FF", "#55FF55", "#55FFFF", "#FF5555", "#FF55FF", "#FFFF55", "#FFFFFF",
};

namespace {

constexpr std::string_view kLayout = R"css(:root { color-scheme: dark; }
body {
  margin: 0;
  padding: 1rem;
  background: #000000;
  color: #AAAAAA;
  font-family: "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono", monospace;
  font-size: 16px;
}
a { color: #55FFFF; }
a:visited { color: #55FFFF; }
h1, h2 { font-size: 1.25rem; font-weight: bold; color: #FFFFFF; margin: 0.5rem 0; }
nav { margin-bottom: 0.75rem; }
nav a { margin-right: 1.5rem; }
.screen {
  font-family: inherit;
  font-size: 16px;
  line-height: 1.17;
  width: 80ch;
  margin: 0 0 1rem 0;
  white-space: pre-wrap;
  overflow-wrap: anywhere;
  word-break: break-all;
  font-variant-ligatures: none;
}
table { border-collapse: collapse; margin-bottom: 1rem; }
th, td { padding: 0.1rem 0.75rem; text-align: left; }
td.n, th.n { text-align: right; }
tfoot td { border-top: 1px solid #555555; color: #FFFFFF; }
#search { margin-bottom: 1rem; }
#search input { font: inherit; width: 40ch; background: #000000; color: #FFFFFF; border: 1px solid #55FFFF; padding: 0.2rem; }
#hits ul { margin: 0.5rem 0; padding-left: 1.5rem; }
#hits li { margin: 0.15rem 0; }
.where { color: #555555; }
.k { animation: dorik-blink 1.07s steps(1, end) infinite; }
@keyframes dorik-blink { 50% { color: transparent; } }
@media (prefers-reduced-motion: reduce) { .k { animation: none; } }
)css";

constexpr std::string_view kScript = R"js("use strict";
(function () {
  var box = document.getElementById("search");
  var input = document.getElementById("q");
  var holder = document.getElementById("hits");
  var note = document.getElementById("note");
  if (!box || !input || !holder || !note) return;
  var list = document.createElement("ul");
  holder.appendChild(list);
  box.hidden = false;
  var entries = null;
  var loading = false;
  var pagePattern = /^[a-z0-9-]+\.html$/;
  var limit = 200;

  function words(text) {
    return text.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
  }

  function show() {
    while (list.firstChild) list.removeChild(list.firstChild);
    var wanted = words(input.value);
    if (wanted.length === 0 || entries === null) { note.textContent = ""; return; }
    var found = 0;
    for (var i = 0; i < entries.length; i++) {
      var e = entries[i][0], place = entries[i][1];
      var name = String(e[0]), description = String(e[4]);
      var text = (name + " " + description).toLowerCase();
      var all = true;
      for (var j = 0; j < wanted.length; j++) {
        if (text.indexOf(wanted[j]) < 0) { all = false; break; }
      }
      if (!all) continue;
      found++;
      if (found > limit) continue;
      var item = document.createElement("li");
      if (pagePattern.test(String(place.page))) {
        var link = document.createElement("a");
        link.href = String(place.page);
        link.textContent = name;
        item.appendChild(link);
      } else {
        item.appendChild(document.createTextNode(name));
      }
      item.appendChild(document.createTextNode(" " + String(e[1]) + " " + String(e[2] || e[3]) + " " + description + " "));
      var where = document.createElement("span");
      where.className = "where";
      where.textContent = String(place.conference) + " / " + String(place.directory);
      item.appendChild(where);
      list.appendChild(item);
    }
    note.textContent = found === 0 ? "No entry found." :
        found > limit ? found + " entries found; the first " + limit + " are shown." :
        found + (found === 1 ? " entry found." : " entries found.");
  }

  function load() {
    if (entries !== null || loading) return;
    loading = true;
    note.textContent = "Loading the file index\u2026";
    fetch("entries.json").then(function (response) {
      if (!response.ok) throw new Error(String(response.status));
      return response.json();
    }).then(function (data) {
      // Each directory's object comes before the arrays of its entries.
      entries = [];
      var place = {};
      if (Array.isArray(data)) {
        for (var i = 0; i < data.length; i++) {
          if (Array.isArray(data[i])) entries.push([data[i], place]);
          else if (data[i] !== null && typeof data[i] === "object") place = data[i];
        }
      }
      show();
    }).catch(function () {
      loading = false;
      note.textContent = "The file index could not be loaded.";
    });
  }

  input.addEventListener("input", function () { load(); show(); });
  input.addEventListener("focus", load);
})();
)js";

constexpr std::string_view kMark =
    "This folder holds web pages written by DORIK. The next run with the same\n"
    "web folder replaces the whole folder with a fresh one.\n";

}  // namespace

std::string_view StyleSheet() {
  static const std::string sheet = [] {
    std::string text(kLayout);
    const char* digits = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
      text += ".f";
      text += digits[i];
      text += " { color: ";
      text += kVgaPalette[i];
      text += "; }\n";
    }
    for (int i = 0; i < 8; ++i) {
      text += ".b";
      text += digits[i];
      text += " { background-color: ";
      text += kVgaPalette[i];
      text += "; }\n";
    }
    return text;
  }();
  return sheet;
}

std::string_view SearchScript() { return kScript; }

std::string_view SiteMarkText() { return kMark; }
