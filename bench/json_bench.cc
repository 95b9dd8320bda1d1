// JSON reader and writer on a document of about 1 MB shaped like the log
// entries and bundles the tool handles: long base64 and hex strings, integers,
// nested objects and arrays, a few strings that need escaping.
#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "internal/json/json.h"

namespace varnel {
namespace {

struct Entry {
  std::string uuid;          // 64 hex digits
  int64_t log_index;
  int64_t integrated_time;
  std::string body;          // base64
  std::vector<std::string> hashes;
  int64_t tree_size;
  std::string root_hash;
  std::string set;           // base64
  std::string note;          // needs escaping: HTML characters, U+2028, a quote
  bool ok;
};

// Deterministic filler, so every run measures the same document.
class Filler {
 public:
  uint64_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return state_ >> 33;
  }
  std::string Chars(std::string_view alphabet, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = alphabet[Next() % alphabet.size()];
    return s;
  }
  std::string Hex(size_t n) { return Chars("0123456789abcdef", n); }
  std::string Base64(size_t n) {
    return Chars("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", n);
  }

 private:
  uint64_t state_ = 42;
};

std::vector<Entry> MakeEntries(size_t approx_bytes) {
  Filler f;
  std::vector<Entry> entries;
  size_t total = 0;
  while (total < approx_bytes) {
    Entry e;
    e.uuid = f.Hex(64);
    e.log_index = static_cast<int64_t>(f.Next() % 100000000);
    e.integrated_time = 1700000000 + static_cast<int64_t>(f.Next() % 10000000);
    e.body = f.Base64(440);
    for (int i = 0; i < 6; ++i) e.hashes.push_back(f.Hex(64));
    e.tree_size = e.log_index + 1 + static_cast<int64_t>(f.Next() % 1000);
    e.root_hash = f.Hex(64);
    e.set = f.Base64(96);
    e.note = fmt::format("build <{}> & \"release\" \xe2\x80\xa8 caf\xc3\xa9", f.Next() % 1000);
    e.ok = f.Next() % 2 == 0;
    total += 1100;
    entries.push_back(std::move(e));
  }
  return entries;
}

// The entry as JSON text, written out by hand so that the reader benchmark
// does not depend on the writer.
std::string EntryText(const Entry& e) {
  std::string hashes;
  for (const auto& h : e.hashes) {
    if (!hashes.empty()) hashes += ',';
    hashes += '"' + h + '"';
  }
  std::string note;
  for (char c : e.note) {
    if (c == '"') {
      note += "\\\"";
    } else {
      note += c;
    }
  }
  return fmt::format(
      R"({{"uuid":"{}","logIndex":{},"integratedTime":{},"body":"{}",)"
      R"("verification":{{"inclusionProof":{{"hashes":[{}],"treeSize":{},"rootHash":"{}",)"
      R"("logIndex":{}}},"signedEntryTimestamp":"{}"}},)"
      R"("annotations":{{"z":"{}","a":1.25e-3,"m":null}},"ok":{}}})",
      e.uuid, e.log_index, e.integrated_time, e.body, hashes, e.tree_size, e.root_hash,
      e.log_index, e.set, note, e.ok ? "true" : "false");
}

struct Document {
  std::vector<Entry> entries;
  std::string text;
};

const Document& TheDocument() {
  static const Document doc = [] {
    Document d;
    d.entries = MakeEntries(1u << 20);
    d.text = R"({"entries":[)";
    for (size_t i = 0; i < d.entries.size(); ++i) {
      if (i > 0) d.text += ',';
      d.text += EntryText(d.entries[i]);
    }
    d.text += "]}";
    return d;
  }();
  return doc;
}

void BM_JsonParse(benchmark::State& state) {
  const Document& doc = TheDocument();
  for (auto _ : state) {
    auto v = ParseJson(doc.text);
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(v->members().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.text.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

// Heap held by a parsed document per byte of its text ("heap_per_byte"), for
// the realistic document and for the densest shapes hostile input can take:
// tiny numbers, empty objects, short members. The reader keeps this to a
// small multiple of the input (see JsonValue).
std::string DenseText(int shape, size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  switch (shape) {
    case 1:  // [1,1,...]
      text = "[1";
      while (text.size() < bytes) text += ",1";
      text += ']';
      break;
    case 2:  // [{},{},...]
      text = "[{}";
      while (text.size() < bytes) text += ",{}";
      text += ']';
      break;
    case 3: {  // {"0":1,"1":1,...}
      text = "{";
      for (size_t i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ',';
        text += fmt::format("\"{}\":1", i);
      }
      text += '}';
      break;
    }
    default:
      text = TheDocument().text;
  }
  return text;
}

void BM_JsonParseMemory(benchmark::State& state) {
  const std::string text = DenseText(static_cast<int>(state.range(0)), 8u << 20);
  double per_byte = 0;
  for (auto _ : state) {
    const auto heap = [] {
      const struct mallinfo2 m = mallinfo2();
      return m.uordblks + m.hblkhd;  // small blocks and mapped ones
    };
    const size_t before = heap();
    auto v = ParseJson(text);
    const size_t after = heap();
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      return;
    }
    per_byte = static_cast<double>(after - before) / static_cast<double>(text.size());
    benchmark::DoNotOptimize(v->kind());
  }
  state.counters["heap_per_byte"] = per_byte;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParseMemory)
    ->ArgName("shape")  // 0 realistic, 1 numbers, 2 empty objects, 3 short members
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_JsonWriteParsed(benchmark::State& state) {
  const Document& doc = TheDocument();
  auto v = ParseJson(doc.text);
  if (!v) {
    state.SkipWithError(v.error().message().c_str());
    return;
  }
  const bool sort_keys = state.range(0) != 0;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = WriteJson(*v, JsonHtml::kEscapeHtml, sort_keys);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteParsed)->ArgName("sort_keys")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Records written member by member, the way typed documents are encoded.
void BM_JsonWriteRecords(benchmark::State& state) {
  const Document& doc = TheDocument();
  size_t bytes = 0;
  for (auto _ : state) {
    JsonWriter w;
    w.BeginObject();
    w.Key("entries");
    w.BeginArray();
    for (const Entry& e : doc.entries) {
      w.BeginObject();
      w.Key("uuid");
      w.String(e.uuid);
      w.Key("logIndex");
      w.Int(e.log_index);
      w.Key("integratedTime");
      w.Int(e.integrated_time);
      w.Key("body");
      w.String(e.body);
      w.Key("verification");
      w.BeginObject();
      w.Key("inclusionProof");
      w.BeginObject();
      w.Key("hashes");
      w.BeginArray();
      for (const auto& h : e.hashes) w.String(h);
      w.EndArray();
      w.Key("treeSize");
      w.Int(e.tree_size);
      w.Key("rootHash");
      w.String(e.root_hash);
      w.Key("logIndex");
      w.Int(e.log_index);
      w.EndObject();
      w.Key("signedEntryTimestamp");
      w.String(e.set);
      w.EndObject();
      w.Key("annotations");
      w.BeginObject();
      w.Key("z");
      w.String(e.note);
      w.Key("a");
      w.Number("1.25e-3");
      w.Key("m");
      w.Null();
      w.EndObject();
      w.Key("ok");
      w.Bool(e.ok);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    bytes += w.str().size();
    benchmark::DoNotOptimize(w.str().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonWriteRecords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
