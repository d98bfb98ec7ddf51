/*
 * Holds a style sheet, a browser search script and a folder notice, and hands each out as a view
 * that stays valid until the program ends. The script and the notice are literals returned
 * unchanged. The style sheet is put together at its first request from a fixed layout and colour
 * rules made from kVgaPalette, then kept. The script is the reading side of the search index: it
 * fetches index.json, the word shards and the entry files, so its decoding has to change together
 * with the format they are written in.
 */
#include "writers/WebAssets.h"

#include <string>

// Indexed by colour number, where 1 adds blue, 2 green, 4 red and 8 brightness: 12 is 8 + 4, the
// bright red #FF5555. ANSI colour codes number red 1 and blue 4, so such a number must be
// converted before it is used here. Entry 6 is brown, #AA5500, not the dark yellow the sum would
// give. The style sheet takes its rules from this order, so moving an entry changes the meaning of
// a class.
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
  overflow-wrap: anywhere;
}
a { color: #55FFFF; }
a:visited { color: #55FFFF; }
.screen a { color: inherit; }
.screen a[href] { text-decoration: underline; }
h1, h2 { font-size: 1.25rem; font-weight: bold; color: #FFFFFF; margin: 0.5rem 0; }
nav { margin-bottom: 0.75rem; }
nav a { margin-right: 1.5rem; }
.pages a { margin-left: 1rem; margin-right: 0; }
.made { margin: 0 0 0.75rem 0; }
.frame { max-width: 100%; overflow-x: auto; margin: 0 0 1rem 0; }
.screen {
  font-family: inherit;
  font-size: 16px;
  line-height: 1.17;
  width: 80ch;
  margin: 0;
  white-space: pre-wrap;
  overflow-wrap: anywhere;
  word-break: break-all;
  font-variant-ligatures: none;
}
.wide { max-width: 100%; overflow-x: auto; margin-bottom: 1rem; }
table { border-collapse: collapse; }
th, td { padding: 0.1rem 0.75rem; text-align: left; }
td.n, th.n { text-align: right; }
tfoot td { border-top: 1px solid #555555; color: #FFFFFF; }
#search { margin-bottom: 1rem; }
#search label { display: block; margin-bottom: 0.25rem; }
#search input { font: inherit; width: 100%; max-width: 40ch; box-sizing: border-box; background: #000000;
  color: #FFFFFF; border: 1px solid #55FFFF; padding: 0.2rem; }
#search input::placeholder { color: #8C8C8C; opacity: 1; }
#search button { font: inherit; background: #000000; color: #FFFFFF; border: 1px solid #55FFFF;
  padding: 0.1rem 0.5rem; margin: 0.25rem 0.75rem 0.25rem 0; }
#hits ol { margin: 0.5rem 0; padding-left: 3.5rem; }
#hits li { margin: 0.15rem 0; }
.where { color: #8C8C8C; }
.k { animation: dorik-blink 1.07s steps(1, end) infinite; }
@keyframes dorik-blink { 50% { color: transparent; } }
@media (prefers-reduced-motion: reduce) { .k { animation: none; } }
@media (max-width: 40rem) {
  body { padding: 0.5rem; }
  th, td { padding: 0.1rem 0.4rem; }
  nav a { margin-right: 1rem; }
  #hits ol { padding-left: 2.5rem; }
}
)css";

// The delimiter js is needed: the script contains a parenthesis followed by a quote, which would
// end a plain raw string. Its wordBytes and two digit strings must equal kWordBytes, kLastDigits
// and kContinuationDigits, while the chunk size is read from index.json. decode() turns postings
// into runs: in "734", 7 is gap 3 with a count following, 3 makes that count 5, and 4 is gap 2
// with a single entry, giving [3, 8) and [10, 11). A continuation digit counts 32 more in the
// table, so "B0" is 1 * 32 + 0 = 32.
constexpr std::string_view kScript = R"js("use strict";
(function () {
  var box = document.getElementById("search");
  var input = document.getElementById("q");
  var holder = document.getElementById("hits");
  var note = document.getElementById("note");
  if (!box || !input || !holder || !note) return;
  box.hidden = false;
  if (location.protocol === "file:") {
    input.disabled = true;
    note.textContent = "The search works when these pages are served by a web server: a browser does not let " +
        "a page opened from the disk read the search index. Every page and link works without it.";
    return;
  }
  var list = document.createElement("ol");
  var pager = document.createElement("div");
  pager.className = "pager";
  holder.appendChild(list);
  holder.appendChild(pager);
  var perPage = 20;
  var budget = 800000;    // the most bytes of word shards one query fetches
  var wordBytes = 24;     // the index cuts longer words
  var pagePattern = /^[a-z0-9-]+$/;
  var lastDigits = "0123456789abcdefghijklmnopqrstuv";
  var moreDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~()";
  var digit = [];
  for (var d = 0; d < 32; d++) {
    digit[lastDigits.charCodeAt(d)] = d;
    digit[moreDigits.charCodeAt(d)] = d + 32;
  }
  var files = {};         // address: the promise of its JSON
  var manifest = null;
  var searching = 0;      // the number of the latest search; an older one's answer is dropped
  var timer = 0;

  function load(address) {
    if (!files[address]) {
      files[address] = fetch(address).then(function (response) {
        if (!response.ok) throw new Error(address + ": " + response.status);
        return response.json();
      });
      files[address].catch(function () { delete files[address]; });
    }
    return files[address];
  }

  function words(text) {
    var seen = {}, found = [];
    text.toLowerCase().split(/[^a-z0-9]+/).forEach(function (w) {
      w = w.slice(0, wordBytes);
      if (w.length > 0 && !seen[w]) { seen[w] = true; found.push(w); }
    });
    return found;
  }

  // The last shard whose first word is not after `word` (or before it, when `before`).
  function lastShard(word, before) {
    var low = 0, high = manifest.firsts.length - 1, found = -1;
    while (low <= high) {
      var middle = (low + high) >> 1;
      var first = manifest.firsts[middle];
      if (before ? first < word : first <= word) { found = middle; low = middle + 1; } else { high = middle - 1; }
    }
    return found;
  }

  // Shard i goes on with the postings of the word it starts with, from entry manifest.froms[i].
  function continues(i) { return i > 0 && i < manifest.froms.length && manifest.froms[i] > 0; }

  // The runs [from, end) of one word's postings, appended to `runs`.
  function decode(text, runs) {
    var end = 0, at = 0, size = text.length;
    function number() {
      var value = 0;
      for (;;) {
        var v = digit[text.charCodeAt(at++)];
        if (v === undefined || at > size) return -1;
        if (v < 32) return value * 32 + v;
        value = value * 32 + (v - 32);
      }
    }
    while (at < size) {
      var head = number();
      if (head < 0) return;
      var count = 1;
      if (head % 2 === 1) {
        var more = number();
        if (more < 0) return;
        count = more + 2;
      }
      var from = end + Math.floor(head / 2);
      end = from + count;
      runs.push(from, end);
    }
  }

  // Runs in order, overlapping ones joined.
  function union(runs) {
    var pairs = [];
    for (var i = 0; i < runs.length; i += 2) pairs.push([runs[i], runs[i + 1]]);
    pairs.sort(function (a, b) { return a[0] - b[0]; });
    var joined = [];
    pairs.forEach(function (p) {
      var last = joined.length - 1;
      if (last > 0 && p[0] <= joined[last]) { joined[last] = Math.max(joined[last], p[1]); } else { joined.push(p[0], p[1]); }
    });
    return joined;
  }

  function intersect(a, b) {
    var out = [], i = 0, j = 0;
    while (i < a.length && j < b.length) {
      var from = Math.max(a[i], b[j]), end = Math.min(a[i + 1], b[j + 1]);
      if (from < end) out.push(from, end);
      if (a[i + 1] < b[j + 1]) { i += 2; } else { j += 2; }
    }
    return out;
  }

  function count(runs) {
    var total = 0;
    for (var i = 0; i < runs.length; i += 2) total += runs[i + 1] - runs[i];
    return total;
  }

  // The entries numbered from `first`, at most `wanted` of them.
  function pick(runs, first, wanted) {
    var picked = [];
    for (var i = 0; i < runs.length && picked.length < wanted; i += 2) {
      var size = runs[i + 1] - runs[i];
      if (first >= size) { first -= size; continue; }
      for (var n = runs[i] + first; n < runs[i + 1] && picked.length < wanted; n++) picked.push(n);
      first = 0;
    }
    return picked;
  }

  // A word of the query: the shards that may hold the words it matches
  // (itself, or every word it starts). A word whose postings go on over
  // several shards is read a shard at a time, in the order of its entries;
  // every other shard of the range at once.
  function term(word, prefix) {
    var t = { word: word, prefix: prefix, eager: [], pieces: [], loaded: {} };
    var before = lastShard(word, true);
    var first = before + 1 < manifest.firsts.length && manifest.firsts[before + 1] === word && !continues(before + 1) ?
        before + 1 : Math.max(before, 0);
    var last = lastShard(prefix ? word + "{" : word, false);
    for (var i = first; i <= last; i++) {
      var starting = manifest.firsts[i];
      var matching = prefix ? starting.lastIndexOf(word, 0) === 0 : starting === word;
      var only = continues(i + 1) && manifest.firsts[i + 1] === starting;  // it holds that word only
      if (continues(i) && matching && (only || !prefix)) {
        t.pieces.push(i);
      } else if (!continues(i) || !only) {
        t.eager.push(i);
      }
    }
    return t;
  }

  function matches(t, w) { return t.prefix ? w.lastIndexOf(t.word, 0) === 0 : w === t.word; }

  // The piece not yet read that starts at the least entry, or -1.
  function nextPiece(t) {
    var next = -1;
    t.pieces.forEach(function (s) {
      if (!t.loaded[s] && (next < 0 || manifest.froms[s] < manifest.froms[next])) next = s;
    });
    return next;
  }

  // The entries below this end hold all that is known of the term: the
  // shards read at once hold their words whole, and a word read in pieces
  // is known up to its first piece not yet read.
  function known(t) {
    var next = nextPiece(t);
    return next < 0 ? manifest.entries : manifest.froms[next];
  }

  // The shards of the query's words to read first, within the budget:
  // the words with the widest ranges match whole words only first.
  function plan(query) {
    var terms = query.map(function (w) { return term(w, w.length >= 2); });
    function bytes() {
      var total = 0;
      terms.forEach(function (t) { t.eager.forEach(function (s) { total += manifest.sizes[s]; }); });
      return total;
    }
    var narrowed = false;
    while (bytes() > budget) {
      var widest = null;
      terms.forEach(function (t) { if (t.prefix && (!widest || t.eager.length > widest.eager.length)) widest = t; });
      if (!widest) break;
      terms[terms.indexOf(widest)] = term(widest.word, false);
      narrowed = true;
    }
    return { terms: terms, narrowed: narrowed };
  }

  function read(t, shard, spent) {
    if (t.loaded[shard]) return Promise.resolve();
    return load("search/w" + shard + ".json").then(function (part) {
      if (!spent.seen[shard]) { spent.seen[shard] = true; spent.bytes += manifest.sizes[shard]; }
      var runs = [];
      if (Array.isArray(part)) {
        for (var i = 0; i + 1 < part.length; i += 2) {
          if (matches(t, String(part[i]))) decode(String(part[i + 1]), runs);
        }
      }
      t.loaded[shard] = union(runs);
    });
  }

  // The runs of `runs` (in order, apart) within [from, to).
  function within(runs, from, to) {
    var low = 0, high = runs.length / 2;
    while (low < high) {
      var middle = (low + high) >> 1;
      if (runs[2 * middle + 1] <= from) { low = middle + 1; } else { high = middle; }
    }
    var out = [];
    for (var i = 2 * low; i < runs.length && runs[i] < to; i += 2) out.push(Math.max(runs[i], from), Math.min(runs[i + 1], to));
    return out;
  }

  // The entries of [from, to) that hold every word of `terms`, as far as read.
  function hitsWithin(terms, from, to) {
    var sets = terms.map(function (t) {
      var parts = [];
      Object.keys(t.loaded).forEach(function (s) { parts = parts.concat(within(t.loaded[s], from, to)); });
      return union(parts);
    });
    sets.sort(function (a, b) { return a.length - b.length; });
    var hits = sets[0] || [];
    for (var i = 1; i < sets.length; i++) hits = intersect(hits, sets[i]);
    return hits;
  }

  // The hits of the query among the entries known of every word, reading
  // pieces until `wanted` hits are known, every entry is, or the bytes
  // read pass what the query may spend. Each step looks only at the entries
  // it has come to know.
  function found(chosen, wanted, spent, allowed) {
    var terms = chosen.terms;
    var hits = [], total = 0, done = 0;
    var reads = [];
    terms.forEach(function (t) { t.eager.forEach(function (s) { reads.push(read(t, s, spent)); }); });
    return Promise.all(reads).then(function step() {
      var end = manifest.entries;
      terms.forEach(function (t) { end = Math.min(end, known(t)); });
      if (end > done) {
        var more = hitsWithin(terms, done, end);
        hits = hits.concat(more);
        total += count(more);
        done = end;
      }
      if (end >= manifest.entries || total >= wanted || spent.bytes >= allowed) return { hits: hits, end: end };
      var whole = terms.filter(function (t) { return known(t) >= manifest.entries; });
      // The next piece of each word known least far; a piece where the
      // words known whole allow no entry need not be read.
      var next = [];
      terms.forEach(function (t) {
        if (known(t) !== end) return;
        var piece = nextPiece(t);
        var to = continues(piece + 1) && manifest.firsts[piece + 1] === manifest.firsts[piece] ?
            manifest.froms[piece + 1] : manifest.entries;
        if (whole.length > 0 && hitsWithin(whole, manifest.froms[piece], to).length === 0) {
          t.loaded[piece] = [];
        } else {
          next.push(read(t, piece, spent));
        }
      });
      return Promise.all(next).then(step);
    });
  }

  // The entries numbered `numbers`, each a promise of its own.
  function entries(numbers) {
    var chunk = manifest.chunk;
    return numbers.map(function (n) {
      return load("search/e" + Math.floor(n / chunk) + ".json").then(function (part) {
        var e = part && part.e && part.e[n % chunk];
        var where = e && part.d && part.d[e[4]];
        return e && where ? { e: e, where: where } : null;
      });
    });
  }

  function clear() {
    while (list.firstChild) list.removeChild(list.firstChild);
    while (pager.firstChild) pager.removeChild(pager.firstChild);
  }

  function button(label, page, query, rounds) {
    var b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    b.addEventListener("click", function () {
      if (rounds > 1) { search(query, page, rounds); return; }
      history.pushState({ q: query, p: page }, "", address(query, page));
      search(query, page, 1);
    });
    pager.appendChild(b);
  }

  function address(query, page) {
    var text = "?q=" + encodeURIComponent(query);
    if (page > 0) text += "&p=" + (page + 1);
    return location.pathname + text;
  }

  function item(hit) {
    var e = hit.e, where = hit.where;
    var line = document.createElement("li");
    var base = String(where[2]);
    var name = String(e[0]);
    if (pagePattern.test(base)) {
      var link = document.createElement("a");
      var pageNumber = Number(e[5]) > 1 ? "-" + Number(e[5]) : "";
      link.href = base + pageNumber + ".html#l" + Number(e[6]);
      link.textContent = name;
      line.appendChild(link);
    } else {
      line.appendChild(document.createTextNode(name));
    }
    line.appendChild(document.createTextNode(" " + String(e[1]) + " " + String(e[2]) + " " + String(e[3]) + " "));
    var place = document.createElement("span");
    place.className = "where";
    place.textContent = String(where[0]) + " / " + String(where[1]);
    line.appendChild(place);
    return line;
  }

  // Shows the hits in order, each as soon as it and those before it are read.
  function show(hits, result, page, query, narrowed, number, rounds) {
    clear();
    var first = page * perPage;
    var total = count(result.hits);
    var complete = result.end >= manifest.entries;
    var text;
    if (complete) {
      text = total === 0 ? "No entry found." :
          total <= perPage ? total + (total === 1 ? " entry found." : " entries found.") :
          "Entries " + (first + 1) + " to " + (first + hits.length) + " of " + total + ".";
    } else if (total > first + perPage) {
      text = "Entries " + (first + 1) + " to " + (first + hits.length) + " of more than " + (first + perPage) + ".";
    } else {
      var share = Math.floor(100 * result.end / Math.max(1, manifest.entries));
      text = (hits.length === 0 ? "No entry found" : "Entries " + (first + 1) + " to " + (first + hits.length) + " found") +
          " in the first " + share + " % of the files.";
    }
    if (narrowed) text += " Some words were matched whole only: type more of a word to find the words it starts.";
    note.textContent = text;
    list.start = first + 1;
    if (page > 0) button("Previous entries", page - 1, query, 1);
    if (total > first + perPage) button("Next entries", page + 1, query, 1);
    else if (!complete) button("Search further", page, query, rounds + 1);
    var shown = Promise.resolve();
    hits.forEach(function (hit) {
      shown = shown.then(function () { return hit; }).then(function (found) {
        if (found && number === searching) list.appendChild(item(found));
      });
    });
    return shown;
  }

  function search(query, page, rounds) {
    var number = ++searching;
    rounds = rounds || 1;
    var wanted = words(query);
    if (wanted.length === 0) { clear(); note.textContent = ""; return Promise.resolve(); }
    note.textContent = "Searching\u2026";
    return load("search/index.json").then(function (data) {
      if (manifest === null) {
        var firsts = [], sizes = [], froms = [];
        var shards = Array.isArray(data.shards) ? data.shards : [];
        for (var i = 0; i + 2 < shards.length; i += 3) {
          firsts.push(String(shards[i]));
          sizes.push(Number(shards[i + 1]));
          froms.push(Number(shards[i + 2]) || 0);
        }
        manifest = { firsts: firsts, sizes: sizes, froms: froms, chunk: Number(data.chunk) || 64,
                     entries: Number(data.entries) || 0 };
      }
      var chosen = plan(wanted);
      var spent = { bytes: 0, seen: {} };
      return found(chosen, (page + 1) * perPage + 1, spent, budget * rounds).then(function (result) {
        var total = count(result.hits);
        if (page * perPage >= total && result.end >= manifest.entries) page = 0;
        if (number !== searching) return null;
        return show(entries(pick(result.hits, page * perPage, perPage)), result, page, query, chosen.narrowed, number,
                    rounds);
      });
    }).catch(function () {
      if (number === searching) note.textContent = "The search index could not be loaded.";
    });
  }

  function fromAddress() {
    var params = new URLSearchParams(location.search);
    var query = params.get("q") || "";
    var page = Math.max(0, (parseInt(params.get("p"), 10) || 1) - 1);
    input.value = query;
    if (query) { search(query, page, 1); } else { clear(); note.textContent = ""; }
  }

  function now() {
    clearTimeout(timer);
    var query = input.value;
    if (query.trim() === "") {
      history.replaceState(null, "", location.pathname);
      clear();
      note.textContent = "";
      return;
    }
    history.replaceState({ q: query, p: 0 }, "", address(query, 0));
    search(query, 0, 1);
  }

  // The list of the index's shards is asked for as soon as the caller turns
  // to the search box, so that the search itself need not wait for it.
  function prepare() {
    if (manifest === null) load("search/index.json").catch(function () {});
  }
  input.addEventListener("focus", prepare);
  input.addEventListener("input", function () {
    prepare();
    clearTimeout(timer);
    // Typing waits a moment before it searches.
    timer = setTimeout(now, 250);
  });
  input.addEventListener("keydown", function (event) {
    if (event.key === "Enter") now();
  });
  window.addEventListener("popstate", fromAddress);
  fromAddress();
})();
)js";

// Ends with a line break and speaks of names "listed below", so the list of names has to follow
// directly after it, starting on a line of its own. The text promises that other things in the
// folder are left alone; whoever changes what a run removes has to keep this wording true.
constexpr std::string_view kMark =
    "This folder holds web pages written by DORIK. Each run writes the names\n"
    "listed below and removes those of them it no longer writes; everything\n"
    "else in this folder is left as it is.\n";

}  // namespace

// The result is the same at each call and does not depend on settings. The view points into a
// string that is neither changed nor freed before the program ends, so a caller may keep it
// without copying.
std::string_view StyleSheet() {
  // The lambda runs once, at the first call; C++ makes other threads that arrive meanwhile wait
  // for it. The string must be static, as a view of a local one would dangle after the return.
  static const std::string sheet = [] {
    // The layout comes first, so a colour class wins over an earlier layout rule of equal
    // specificity.
    std::string text(kLayout);
    // Upper-case digits give class names such as .fA. Class names are case-sensitive in standards
    // mode, so the markup has to use the same case.
    const char* digits = "0123456789ABCDEF";
    // One text colour class for each palette entry, named by a single hexadecimal digit: i = 10
    // gives ".fA { color: #55FF55; }". The bound has to match both the palette's size and the
    // number of digits.
    for (int i = 0; i < 16; ++i) {
      text += ".f";
      text += digits[i];
      text += " { color: ";
      text += kVgaPalette[i];
      text += "; }\n";
    }
    // Backgrounds stop at 7, the dark half of the palette: i = 4 gives ".b4 { background-color:
    // #AA0000; }", and there is no .b8 to .bF. Markup naming one of those would simply get no
    // background.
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

// A page needs elements with the ids search, q, hits and note, or the script ends without a word.
// A search picks shards, treating words of two letters or more as prefixes and narrowing the
// widest to whole words while the shards to read at once exceed 800000 bytes. It then reads long
// postings piece by piece until it knows one hit more than the page shows: 21 for the first page
// of 20, which tells whether a next page exists. "Search further" repeats it with a larger
// allowance. Answers of an older search are dropped by comparing its number with the latest.
std::string_view SearchScript() { return kScript; }

// Gives only the opening words of the notice; the names it refers to are not part of this view.
std::string_view SiteMarkText() { return kMark; }
