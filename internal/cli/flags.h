// Flags of the command-line framework: typed values that parse themselves
// from text, and the flag set of one command.
//
// What callers may rely on:
//   - A flag writes its parsed value straight into the variable it was
//     registered with; the variable holds the default until then.
//   - Changed() is true once the flag was set from the command line or from
//     Set() (the environment fallback uses Set(), so such flags count as
//     given); a value a flag rejects leaves both value and Changed() alone.
//   - Booleans accept only 1 t T TRUE true True and 0 f F FALSE false False.
//   - Durations read and print as "3m0s", "90s", "1h2m3.5s", "300ms".
//   - Comma lists split every occurrence at commas and append; repeatable
//     lists take each occurrence whole.
// A FlagSet belongs to one command and is used on the main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace varnel::cli {

// A flag's value. Type() is the name shown in the standard flag listing
// ("string", "bool", "duration", "int", "strings", "stringArray",
// "stringToString"); custom values choose their own.
class Value {
 public:
  virtual ~Value() = default;
  virtual Status Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
};

// Parses a boolean in the accepted spellings; the error names the text.
Result<bool> ParseBool(std::string_view text);

// Go-style durations: an optional sign and a sequence of decimal numbers,
// each with a unit (ns, us, µs, ms, s, m, h); "0" alone is zero.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);
std::string FormatDuration(std::chrono::nanoseconds d);

// How the shell completes a flag's value.
struct CompletionHint {
  enum class Kind { kDefault, kFiles, kNoFiles, kChoices, kDirectories };
  Kind kind = Kind::kDefault;
  std::vector<std::string> words;  // extensions for kFiles, words for kChoices
};

struct Flag {
  std::string name;
  std::string shorthand;  // one character or empty
  std::string usage;
  std::string def_value;  // the value's text at registration
  std::string deprecated;  // notice; a deprecated flag is also hidden
  bool hidden = false;
  bool changed = false;
  bool required = false;
  std::unique_ptr<Value> value;
  CompletionHint completion;

  bool IsBool() const { return value->Type() == "bool"; }
};

// Rewrites a flag name before it is looked up (old names to new ones).
using NormalizeFunc = std::function<std::string(std::string_view name)>;

class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& String(std::string* p, std::string_view name, std::string_view shorthand,
               std::string_view def, std::string_view usage);
  Flag& Bool(bool* p, std::string_view name, std::string_view shorthand, bool def,
             std::string_view usage);
  Flag& Int(int* p, std::string_view name, std::string_view shorthand, int def,
            std::string_view usage);
  Flag& Duration(std::chrono::nanoseconds* p, std::string_view name, std::string_view shorthand,
                 std::chrono::nanoseconds def, std::string_view usage);
  // Comma-separated list.
  Flag& StringSlice(std::vector<std::string>* p, std::string_view name,
                    std::string_view shorthand, std::vector<std::string> def,
                    std::string_view usage);
  // Repeatable list: one element per occurrence.
  Flag& StringArray(std::vector<std::string>* p, std::string_view name,
                    std::string_view shorthand, std::vector<std::string> def,
                    std::string_view usage);
  // key=value pairs, comma-separated, repeatable.
  Flag& StringToString(std::map<std::string, std::string>* p, std::string_view name,
                       std::string_view shorthand, std::string_view usage);
  // A custom value; its current text is the default.
  Flag& Var(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
            std::string_view usage);

  // By name after normalisation, or nullptr.
  Flag* Lookup(std::string_view name) const;
  Flag* LookupShort(char c) const;

  // Sets a flag from text as one command-line occurrence would: the value
  // parses it, the flag counts as changed, and a deprecated flag prints its
  // notice on standard error. Errors: unknown flag or the value's refusal.
  Status Set(std::string_view name, std::string_view text);

  bool Changed(std::string_view name) const;

  // Every flag, sorted by name.
  std::vector<Flag*> Sorted() const;
  // Registration order.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool HasAvailable() const;  // any flag that is not hidden

  void SetNormalizeFunc(NormalizeFunc f) { normalize_ = std::move(f); }
  std::string Normalize(std::string_view name) const;

  // Called with the flag and the text after every successful Set.
  void SetOnSet(std::function<void(Flag&)> f) { on_set_ = std::move(f); }

 private:
  Flag& Add(std::unique_ptr<Value> value, std::string_view name, std::string_view shorthand,
            std::string_view usage);

  std::vector<std::unique_ptr<Flag>> flags_;
  NormalizeFunc normalize_;
  std::function<void(Flag&)> on_set_;
};

// The text a deprecated flag prints when it is used.
std::string DeprecationNotice(const Flag& flag);

}  // namespace varnel::cli
