/*
 * Turns Rego source text into syntax trees in two passes. The Lexer reads the whole text into a
 * token vector that ends in an end-of-file token, and the Parser then walks that vector by
 * recursive descent, moving forward one token at a time. Line ends and spaces are not tokens but
 * flags on the token that follows, and the parser's stack of newline scopes decides whether a line
 * end closes an expression. Imports are read before rules because they switch on the optional
 * keywords that rule parsing depends on. Both passes report a syntax error by throwing
 * ParseFailure, which the two entry points at the end turn into an Error result.
 */
#include "internal/rego/parser.h"

#include <fmt/format.h>

#include "internal/base/format.h"
#include "internal/json/json.h"

namespace varnel::rego {
namespace {

// Words such as "true", "default" or "in" are plain kIdent tokens. The lexer cannot tell which are
// reserved, since that depends on the module's imports, so the parser decides by text. Quoted and
// raw strings both become kString.
enum class Tok { kIdent, kNumber, kString, kPunct, kEof };

struct Token {
  Tok kind = Tok::kEof;
  std::string text;  // identifier, number text, decoded string, or punctuation
  Pos pos;
  // A line end sets space_before as well, so checks that a bracket or dot touches the previous
  // token also fail across lines.
  bool newline_before = false;
  bool space_before = false;
};

// The parser's own failure; caught at the entry points and turned into an
// Error, so the recursive descent reads straight.
struct ParseFailure {
  Error error;
};

// Good for one Run: the read position only moves forward. The file name and text are borrowed
// views and must outlive the lexer, while the tokens own copies of their text. Columns count
// bytes, not characters, so a two-byte UTF-8 letter in a string moves the column by two.
class Lexer {
 public:
  Lexer(std::string_view file, std::string_view text) : file_(file), text_(text) {}

  // The result holds at least the kEof token, always last. Parser::Peek relies on this when it
  // clamps its index to the final token.
  std::vector<Token> Run() {
    std::vector<Token> out;
    bool newline = false;
    bool space = false;
    while (true) {
      // Whitespace and comments.
      while (i_ < text_.size()) {
        char c = text_[i_];
        if (c == '\n') {
          newline = true;
          space = true;
          Advance();
        } else if (c == ' ' || c == '\t' || c == '\r') {
          space = true;
          Advance();
        } else if (c == '#') {
          while (i_ < text_.size() && text_[i_] != '\n') Advance();
        } else {
          break;
        }
      }
      Token t;
      // Taken after skipping whitespace and before reading the token, so an error inside a long
      // string or number points at its first character.
      t.pos = {line_, col_};
      t.newline_before = newline;
      t.space_before = space;
      newline = false;
      space = false;
      if (i_ >= text_.size()) {
        t.kind = Tok::kEof;
        out.push_back(std::move(t));
        return out;
      }
      char c = text_[i_];
      if (IsIdentStart(c)) {
        t.kind = Tok::kIdent;
        while (i_ < text_.size() && IsIdentPart(text_[i_])) {
          t.text += text_[i_];
          Advance();
        }
      } else if (c >= '0' && c <= '9') {
        t.kind = Tok::kNumber;
        t.text = LexNumber(t.pos);
      } else if (c == '"') {
        t.kind = Tok::kString;
        t.text = LexString(t.pos);
      } else if (c == '`') {
        t.kind = Tok::kString;
        Advance();
        // Raw strings keep backslashes and line ends as they are. Going through Advance keeps the
        // line count right for tokens after a raw string that spans lines.
        while (i_ < text_.size() && text_[i_] != '`') {
          t.text += text_[i_];
          Advance();
        }
        if (i_ >= text_.size()) Fail(t.pos, "unterminated raw string");
        Advance();
      } else {
        t.kind = Tok::kPunct;
        static constexpr std::string_view kTwo[] = {":=", "==", "!=", "<=", ">="};
        std::string_view rest = text_.substr(i_);
        // Two-character operators are tried before single ones, otherwise ":=" would come out as
        // ":" and "=". On the last byte of the text the substring has length one and matches none
        // of them.
        for (auto two : kTwo) {
          if (rest.substr(0, 2) == two) t.text = std::string(two);
        }
        if (t.text.empty()) {
          static constexpr std::string_view kOne = "{}[]().,;:|&=<>+-*/%";
          if (kOne.find(c) == std::string_view::npos) {
            Fail(t.pos, fmt::format("unexpected character {}", Quote(std::string(1, c))));
          }
          t.text = std::string(1, c);
        }
        for (size_t k = 0; k < t.text.size(); ++k) Advance();
      }
      out.push_back(std::move(t));
    }
  }

  [[noreturn]] void Fail(Pos pos, const std::string& what) {
    throw ParseFailure{Error::New(fmt::format("{}:{}:{}: {}", file_, pos.line, pos.column, what))};
  }

 private:
  // Explicit ASCII ranges keep the result independent of the locale and of whether char is signed.
  // A non-ASCII byte outside strings and comments therefore ends in the "unexpected character"
  // error.
  static bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }
  static bool IsIdentPart(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

  // Requires i_ to be inside the text. All movement goes through here, one byte at a time, because
  // line_ and col_ are right only if every line end is seen.
  void Advance() {
    if (text_[i_] == '\n') {
      ++line_;
      col_ = 1;
    } else {
      ++col_;
    }
    ++i_;
  }

  // Gathers the longest run that looks like a number, then lets IsJsonNumber judge it as a whole.
  // Text such as "1e" or "007" is thus tested as one piece instead of being split into two tokens.
  std::string LexNumber(Pos pos) {
    size_t start = i_;
    auto digits = [&] {
      while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') Advance();
    };
    digits();
    // The dot is taken only when a digit follows. "1.5" is one number, while in "1.x" the number
    // is "1" and the dot is left as punctuation.
    if (i_ + 1 < text_.size() && text_[i_] == '.' && text_[i_ + 1] >= '0' && text_[i_ + 1] <= '9') {
      Advance();
      digits();
    }
    if (i_ < text_.size() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      Advance();
      if (i_ < text_.size() && (text_[i_] == '+' || text_[i_] == '-')) Advance();
      digits();
    }
    std::string text(text_.substr(start, i_ - start));
    if (!IsJsonNumber(text)) Fail(pos, fmt::format("invalid number {}", text));
    return text;
  }

  // Reads exactly four hex digits at the current position and steps past them, giving 0 to 0xFFFF.
  // For "00e9" the value runs 0, 0, 14, then 14 * 16 + 9 = 233.
  int Hex4(Pos pos) {
    if (i_ + 4 > text_.size()) Fail(pos, "invalid escape in string");
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      char h = text_[i_];
      int d = (h >= '0' && h <= '9')   ? h - '0'
              : (h >= 'a' && h <= 'f') ? h - 'a' + 10
              : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                       : -1;
      if (d < 0) Fail(pos, "invalid escape in string");
      v = v * 16 + d;
      Advance();
    }
    return v;
  }

  std::string LexString(Pos pos) {
    std::string out;
    Advance();  // opening quote
    while (true) {
      // A quoted string may not cross a line end. The error carries the position of the opening
      // quote, since the place where the closing one is missed says little.
      if (i_ >= text_.size() || text_[i_] == '\n') Fail(pos, "unterminated string");
      char c = text_[i_];
      if (c == '"') {
        Advance();
        return out;
      }
      if (c != '\\') {
        out += c;
        Advance();
        continue;
      }
      Advance();
      if (i_ >= text_.size()) Fail(pos, "unterminated string");
      char e = text_[i_];
      Advance();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          int cp = Hex4(pos);
          if (cp >= 0xD800 && cp <= 0xDBFF && i_ + 1 < text_.size() && text_[i_] == '\\' &&
              text_[i_ + 1] == 'u') {
            Advance();
            Advance();
            int low = Hex4(pos);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              AppendUtf8(out, 0xFFFD);
              cp = low;
            }
          }
          // A surrogate left alone has no valid UTF-8 encoding, so it is replaced by U+FFFD.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          AppendUtf8(out, cp);
          break;
        }
        default:
          Fail(pos, "invalid escape in string");
      }
    }
  }

  std::string_view file_;
  std::string_view text_;
  size_t i_ = 0;
  int line_ = 1;
  int col_ = 1;
};

// Operator levels, lowest binding first; each parses its operands at the
// next level.
enum class Level { kIn, kRel, kOr, kAnd, kArith, kFactor };

// Never steps back in the token list. Where the start of a construct is ambiguous, it parses an
// operand at a high level and hands it on as the seed of a longer expression. The keyword flags,
// newline stack and depth count are per-parse state, so each text needs a new Parser.
class Parser {
 public:
  Parser(std::string_view file, std::vector<Token> toks) : file_(file), toks_(std::move(toks)) {}

  Module ParseModuleText() {
    Module m;
    m.file = std::string(file_);
    if (!IsIdent("package")) Fail(Peek().pos, "expected package declaration");
    Next();
    m.package = ParsePackagePath();
    while (IsIdent("import")) ParseImport(m);
    // Takes effect once all imports are read. The other keyword flags are set directly by
    // ParseImport, but none of them matters until the first rule is parsed.
    in_keyword_ = m.in_keyword;
    while (Peek().kind != Tok::kEof) {
      if (IsIdent("import")) Fail(Peek().pos, "import must come before rules");
      if (IsIdent("package")) Fail(Peek().pos, "unexpected package declaration");
      auto rule = ParseRule();
      rule->file = m.file;
      rule->package = m.package;
      m.rules.push_back(std::move(rule));
    }
    return m;
  }

  TermPtr ParseQueryText() {
    // A line end closes the query expression unless it falls inside brackets, and any token left
    // over is an error. The entry is not popped because the parser is done after this call.
    nl_.push_back(true);
    TermPtr t = ParseExprLiteralTerm();
    if (Peek().kind != Tok::kEof) Unexpected(Peek());
    return t;
  }

 private:
  [[noreturn]] void Fail(Pos pos, const std::string& what) {
    throw ParseFailure{Error::New(fmt::format("{}:{}:{}: {}", file_, pos.line, pos.column, what))};
  }
  [[noreturn]] void Unsupported(Pos pos, const std::string& what) {
    Fail(pos, "unsupported: " + what);
  }
  // Common exit for a token that fits nowhere. "with" is picked out so that a valid but
  // unsupported construct is reported as such, and strings are reported without their content.
  [[noreturn]] void Unexpected(const Token& t) {
    if (t.kind == Tok::kEof) Fail(t.pos, "unexpected end of file");
    if (t.kind == Tok::kIdent && t.text == "with") Unsupported(t.pos, "with keyword");
    if (t.kind == Tok::kString) Fail(t.pos, "unexpected string");
    Fail(t.pos, fmt::format("unexpected {}", Quote(t.text)));
  }

  // Looking past the end yields the kEof token, so callers can look ahead without checking bounds.
  const Token& Peek(size_t ahead = 0) const {
    size_t k = std::min(p_ + ahead, toks_.size() - 1);
    return toks_[k];
  }
  // Stays on kEof once it is reached. The returned reference points into toks_, which does not
  // change after construction, so callers may keep it while they parse further, as ParseExpr does
  // with its operator.
  const Token& Next() {
    const Token& t = toks_[p_];
    if (p_ + 1 < toks_.size()) ++p_;
    return t;
  }
  bool IsPunct(std::string_view s, size_t ahead = 0) const {
    return Peek(ahead).kind == Tok::kPunct && Peek(ahead).text == s;
  }
  bool IsIdent(std::string_view s) const { return Peek().kind == Tok::kIdent && Peek().text == s; }
  void Expect(std::string_view s) {
    if (!IsPunct(s)) {
      if (Peek().kind == Tok::kEof) Fail(Peek().pos, fmt::format("expected {}", Quote(s)));
      Unexpected(Peek());
    }
    Next();
  }
  std::string ExpectIdent() {
    if (Peek().kind != Tok::kIdent) Unexpected(Peek());
    return Next().text;
  }

  // Whether a token on a new line starts the next literal instead of
  // continuing the expression.
  bool Breaks(const Token& t) const { return !nl_.empty() && nl_.back() && t.newline_before; }

  // Held while a body, bracket, call or unary minus is parsed, to bound the recursion. With a
  // limit of 100, the hundredth nested level still passes and the next one fails.
  struct DepthGuard {
    Parser* p;
    explicit DepthGuard(Parser* parser, Pos pos) : p(parser) {
      if (++p->depth_ > kMaxParseDepth) p->Fail(pos, "nesting too deep");
    }
    ~DepthGuard() { --p->depth_; }
  };
  // The innermost scope wins. Brackets push false so their content may span lines, and a body
  // pushes true, so in a comprehension inside brackets line ends separate literals again. The
  // destructor restores the outer rule on each way out, exceptions included.
  struct NewlineScope {
    Parser* p;
    NewlineScope(Parser* parser, bool significant) : p(parser) { p->nl_.push_back(significant); }
    ~NewlineScope() { p->nl_.pop_back(); }
  };

  // The imported keywords are reserved only once their import is seen, so modules without it can
  // use "in", "if" or "every" as names. "contains" is not reserved even when imported, so it can
  // still be the name of a function being called.
  bool IsKeyword(const std::string& s) const {
    static const char* const kKeywords[] = {"package", "import", "default", "else",  "not", "some",
                                            "with",    "as",     "true",    "false", "null"};
    for (const char* k : kKeywords) {
      if (s == k) return true;
    }
    if (in_keyword_ && s == "in") return true;
    if (if_keyword_ && s == "if") return true;
    if (every_keyword_ && s == "every") return true;
    return false;
  }

  // Shared by package and import. The first part must be an identifier, and later parts are .name
  // or ["text"] with no space before the dot or bracket. Keywords are accepted as parts, since
  // ExpectIdent does not test for them.
  std::vector<std::string> ParsePackagePath() {
    std::vector<std::string> path;
    path.push_back(ExpectIdent());
    while (true) {
      if (IsPunct(".") && !Peek().space_before) {
        Next();
        path.push_back(ExpectIdent());
      } else if (IsPunct("[") && !Peek().space_before) {
        Next();
        if (Peek().kind != Tok::kString) Unexpected(Peek());
        path.push_back(Next().text);
        Expect("]");
      } else {
        return path;
      }
      if (path.size() > kMaxParseDepth) Fail(Peek().pos, "path too long");
    }
  }

  // Paths under future.keywords only switch flags and add nothing to m.imports. Paths under input
  // or data become an Import with a term for the path.
  void ParseImport(Module& m) {
    Pos pos = Next().pos;
    Pos path_pos = Peek().pos;
    std::vector<std::string> path = ParsePackagePath();
    std::string alias;
    if (IsIdent("as")) {
      Next();
      alias = ExpectIdent();
    }
    const std::string& root = path[0];
    if (root == "future") {
      if (path.size() >= 2 && path[1] == "keywords") {
        if (path.size() == 2) {
          m.in_keyword = true;
          if_keyword_ = true;
          contains_keyword_ = true;
          every_keyword_ = true;
          return;
        }
        if (path.size() == 3 && path[2] == "in") {
          m.in_keyword = true;
          return;
        }
        if (path.size() == 3 && path[2] == "if") {
          if_keyword_ = true;
          return;
        }
        if (path.size() == 3 && path[2] == "contains") {
          contains_keyword_ = true;
          return;
        }
        if (path.size() == 3 && path[2] == "every") {
          // every reads "every x in xs", so it brings in along.
          m.in_keyword = true;
          every_keyword_ = true;
          return;
        }
        if (path.size() == 3) Unsupported(path_pos, "future keyword " + path[2]);
      }
      Fail(path_pos, "invalid import path");
    }
    if (root == "rego") Unsupported(path_pos, "import " + JoinPath(path));
    if (root != "input" && root != "data") {
      Fail(path_pos, "invalid import path: must begin with input or data");
    }
    Import imp;
    imp.pos = pos;
    // Without "as", the last path part is the local name: data.lib.util is known as util, and a
    // bare "import input" as input.
    imp.alias = alias.empty() ? path.back() : alias;
    auto head = std::make_shared<Term>();
    head->kind = TermKind::kVar;
    head->pos = path_pos;
    head->name = root;
    head->var_class = root == "input" ? VarClass::kInput : VarClass::kData;
    if (path.size() == 1) {
      imp.ref = head;
    } else {
      // Built in the same shape that ParsePostfix gives a written reference: data.lib.util becomes
      // the variable data followed by the strings "lib" and "util".
      auto ref = std::make_shared<Term>();
      ref->kind = TermKind::kRef;
      ref->pos = path_pos;
      ref->args.push_back(head);
      for (size_t i = 1; i < path.size(); ++i) ref->args.push_back(StringTerm(path[i], path_pos));
      imp.ref = ref;
    }
    m.imports.push_back(std::move(imp));
  }

  static TermPtr StringTerm(std::string s, Pos pos) {
    auto t = std::make_shared<Term>();
    t->kind = TermKind::kScalar;
    t->pos = pos;
    t->value = Value::String(std::move(s));
    return t;
  }

  // Optional "= term" or ":= term" after a head.
  TermPtr ParseHeadValue() {
    if (IsPunct("=") || IsPunct(":=")) {
      Next();
      // A head value may run over several lines. It still stops before the next rule, because a
      // rule starts with a name and no name can continue an expression.
      NewlineScope scope(this, false);
      return ParseExpr(Level::kIn);
    }
    return nullptr;
  }

  // The token after the name fixes the rule's kind: "(" makes a function, "[" or an enabled
  // "contains" a partial set. The bracket must touch the name. A default rule returns early, with
  // a required value and no body.
  std::shared_ptr<Rule> ParseRule() {
    auto rule = std::make_shared<Rule>();
    rule->pos = Peek().pos;
    if (IsIdent("default")) {
      Next();
      rule->is_default = true;
      rule->name = ExpectRuleName();
      if (!IsPunct("=") && !IsPunct(":=")) Unexpected(Peek());
      rule->value = ParseHeadValue();
      return rule;
    }
    rule->name = ExpectRuleName();
    if (IsPunct(".") && !Peek().space_before) Unsupported(Peek().pos, "rule head with a reference");
    if (IsPunct("(") && !Peek().space_before) {
      rule->kind = RuleKind::kFunction;
      Next();
      NewlineScope scope(this, false);
      if (!IsPunct(")")) {
        while (true) {
          rule->args.push_back(ParseExpr(Level::kIn));
          if (IsPunct(",")) {
            Next();
            continue;
          }
          break;
        }
      }
      Expect(")");
    } else if (IsPunct("[") && !Peek().space_before) {
      Next();
      NewlineScope scope(this, false);
      rule->key = ParseExpr(Level::kIn);
      Expect("]");
      rule->kind = RuleKind::kPartialSet;
    } else if (contains_keyword_ && IsIdent("contains")) {
      Next();
      NewlineScope scope(this, false);
      rule->key = ParseExpr(Level::kIn);
      rule->kind = RuleKind::kPartialSet;
      // A value is refused here, since the step below would otherwise turn the set into a partial
      // object.
      if (IsPunct("=") || IsPunct(":=")) Unexpected(Peek());
    }
    rule->value = ParseHeadValue();
    // The kind can be settled only after the value is read: p[x] { ... } stays a set, while p[k] =
    // v { ... } becomes an object.
    if (rule->kind == RuleKind::kPartialSet && rule->value) rule->kind = RuleKind::kPartialObject;
    // A rule without a body needs a value, except a partial set such as p["a"], whose key says
    // enough. A bare name is an error.
    bool has_body = IsPunct("{") || IsIf();
    if (has_body) {
      rule->body = ParseRuleBody();
      if (IsPunct("{")) Unsupported(Peek().pos, "rule with several bodies");
    } else if (rule->value == nullptr && rule->kind != RuleKind::kPartialSet) {
      if (Peek().kind == Tok::kEof) Fail(Peek().pos, "unexpected end of file");
      Unexpected(Peek());
    }
    // Clauses are stored in the order written. A clause without "=" or ":=" keeps a null value,
    // and each one needs a body of its own.
    while (IsIdent("else")) {
      Pos pos = Next().pos;
      if (rule->kind == RuleKind::kPartialSet || rule->kind == RuleKind::kPartialObject) {
        Fail(pos, "else keyword cannot be used on partial rules");
      }
      if (!has_body) Fail(pos, "else keyword cannot be used on rules without a body");
      ElseClause clause;
      clause.pos = pos;
      clause.value = ParseHeadValue();
      if (!IsPunct("{") && !IsIf()) Unexpected(Peek());
      clause.body = ParseRuleBody();
      rule->elses.push_back(std::move(clause));
    }
    return rule;
  }

  // Besides keywords, input and data are refused, because those names stand for the root
  // documents.
  std::string ExpectRuleName() {
    const Token& t = Peek();
    if (t.kind != Tok::kIdent) Unexpected(t);
    if (IsKeyword(t.text)) Unexpected(t);
    if (t.text == "input" || t.text == "data")
      Fail(t.pos, "rule name conflicts with the root document " + t.text);
    return Next().text;
  }

  bool IsIf() const { return if_keyword_ && IsIdent("if"); }

  // A rule's body: in braces, or after "if" in braces or as one literal.
  Body ParseRuleBody() {
    if (!IsIf()) return ParseBraceBody();
    Next();
    // After "if" an opening brace is read as a body, so a single literal in this place cannot
    // start with an object or set.
    if (IsPunct("{")) return ParseBraceBody();
    // Line ends count here, so the literal stops at the end of its line and the next line can
    // begin a new rule.
    NewlineScope scope(this, true);
    Body body;
    body.push_back(ParseLiteral());
    if (IsIdent("with")) Unsupported(Peek().pos, "with keyword");
    return body;
  }

  Body ParseBraceBody() {
    DepthGuard guard(this, Peek().pos);
    Expect("{");
    Body body = ParseBody("}");
    Expect("}");
    return body;
  }

  // Literals up to (not including) `close`, separated by ";" or line ends.
  Body ParseBody(std::string_view close) {
    NewlineScope scope(this, true);
    Body body;
    while (true) {
      while (IsPunct(";")) Next();
      if (IsPunct(close)) break;
      if (Peek().kind == Tok::kEof) Fail(Peek().pos, "unexpected end of file");
      // Two literals on one line need a ";" between them: "{ a b }" fails at b. The loop above has
      // already consumed any ";", which is why the previous token is checked.
      if (!body.empty() && !Peek().newline_before && !Prev(";")) Unexpected(Peek());
      body.push_back(ParseLiteral());
      if (IsIdent("with")) Unsupported(Peek().pos, "with keyword");
    }
    if (body.empty()) Fail(Peek().pos, "found empty body");
    return body;
  }

  bool Prev(std::string_view punct) const {
    return p_ > 0 && toks_[p_ - 1].kind == Tok::kPunct && toks_[p_ - 1].text == punct;
  }

  // "a, b, ..." after some or every.
  std::vector<TermPtr> ParseTermList() {
    NewlineScope scope(this, false);
    // Items are parsed one level above "in". At Level::kIn, "x in xs" would be swallowed as a
    // single membership test and the caller would not find its "in".
    std::vector<TermPtr> terms{ParseExpr(Level::kRel)};
    while (IsPunct(",")) {
      Next();
      terms.push_back(ParseExpr(Level::kRel));
    }
    return terms;
  }

  Literal ParseLiteral() {
    Literal lit;
    lit.pos = Peek().pos;
    if (IsIdent("some")) {
      Next();
      std::vector<TermPtr> terms = ParseTermList();
      // An "in" on a new line does not join this literal, so "some x" ends there as a plain
      // declaration.
      if (in_keyword_ && IsIdent("in") && !Breaks(Peek())) {
        Next();
        if (terms.size() > 2) Fail(lit.pos, "some: too many variables before in");
        lit.kind = LiteralKind::kSomeIn;
        // In "some k, v in xs" the first term is the key and the last the value. With one term it
        // is the value and the key stays null. These may be any terms, whereas plain "some" and
        // "every" insist on variables.
        if (terms.size() == 2) lit.some_key = terms[0];
        lit.some_value = terms.back();
        lit.expr = ParseExpr(Level::kRel);
        return lit;
      }
      lit.kind = LiteralKind::kSome;
      for (const auto& t : terms) {
        if (t->kind != TermKind::kVar) Fail(t->pos, "expected variable after some");
        lit.vars.push_back(t->name);
      }
      return lit;
    }
    if (every_keyword_ && IsIdent("every")) {
      Next();
      std::vector<TermPtr> vars = ParseTermList();
      if (vars.size() > 2) Fail(lit.pos, "every: too many variables before in");
      for (const auto& v : vars) {
        if (v->kind != TermKind::kVar) Fail(v->pos, "expected variable after every");
      }
      if (!IsIdent("in")) Unexpected(Peek());
      Next();
      lit.kind = LiteralKind::kEvery;
      if (vars.size() == 2) lit.some_key = vars[0];
      lit.some_value = vars.back();
      {
        // The collection may span lines, as it ends at the "{" of the body. The scope closes
        // before that body is parsed.
        NewlineScope scope(this, false);
        lit.expr = ParseExpr(Level::kRel);
      }
      if (!IsPunct("{")) Unexpected(Peek());
      lit.body = std::make_shared<Body>(ParseBraceBody());
      return lit;
    }
    if (IsIdent("not")) {
      Next();
      lit.kind = LiteralKind::kNot;
    }
    lit.expr = ParseExprLiteralTerm();
    return lit;
  }

  // An expression with an optional assignment or unification at the top.
  TermPtr ParseExprLiteralTerm() {
    TermPtr lhs = ParseExpr(Level::kIn);
    const Token& t = Peek();
    // At most one assignment or unification per literal, and only at its top. No operator level
    // includes "=" or ":=", so "a = b = c" and "(a = b)" both fail at the token that does not fit.
    if ((IsPunct("=") || IsPunct(":=")) && !Breaks(t)) {
      Next();
      auto op = std::make_shared<Term>();
      op->kind = t.text == "=" ? TermKind::kUnify : TermKind::kAssign;
      op->pos = t.pos;
      op->args.push_back(lhs);
      op->args.push_back(ParseExpr(Level::kIn));
      return Done(op);
    }
    return lhs;
  }

  // Level::kIn has no punctuation operator. "in" is an identifier token, so ParseExpr tests for it
  // itself.
  static bool OperatorAt(Level level, const Token& t) {
    if (t.kind != Tok::kPunct) return false;
    const std::string& s = t.text;
    switch (level) {
      case Level::kIn:
        return false;
      case Level::kRel:
        return s == "==" || s == "!=" || s == "<" || s == "<=" || s == ">" || s == ">=";
      case Level::kOr:
        return s == "|";
      case Level::kAnd:
        return s == "&";
      case Level::kArith:
        return s == "+" || s == "-";
      case Level::kFactor:
        return s == "*" || s == "/" || s == "%";
    }
    return false;
  }

  // Parses at `level`; `seed`, when given, is an operand already parsed at a
  // higher level that the expression continues from.
  TermPtr ParseExpr(Level level, TermPtr seed = nullptr) {
    if (level == Level::kFactor) {
      TermPtr lhs = seed ? seed : ParseUnary();
      while (OperatorAt(level, Peek()) && !Breaks(Peek())) {
        const Token& op = Next();
        lhs = Binary(op, lhs, ParseUnary());
      }
      return lhs;
    }
    // Tighter operators are gathered by the deeper call first. In "1 + 2 * 3 == 7" the arithmetic
    // level asks the factor level for its right side and gets 2 * 3, and the sum becomes the left
    // side of "==". kFactor returned above, so the cast stays inside the enum.
    Level next = static_cast<Level>(static_cast<int>(level) + 1);
    // A seed is passed down unchanged to the factor level, and each level then looks for its own
    // operators on the way back up.
    TermPtr lhs = ParseExpr(next, seed);
    while (!Breaks(Peek())) {
      if (level == Level::kIn) {
        if (!(in_keyword_ && IsIdent("in"))) break;
      } else if (!OperatorAt(level, Peek())) {
        break;
      }
      const Token& op = Next();
      // Looping with the result as the new left side makes chains group to the left: "10 - 4 - 3"
      // is (10 - 4) - 3 = 3.
      lhs = Binary(op, lhs, ParseExpr(next));
    }
    return lhs;
  }

  // Also builds membership tests, with "in" as the name. The left operand is args[0] and the right
  // one args[1].
  TermPtr Binary(const Token& op, TermPtr lhs, TermPtr rhs) {
    auto t = std::make_shared<Term>();
    t->kind = TermKind::kBinary;
    t->pos = op.pos;
    t->name = op.text;
    t->args.push_back(std::move(lhs));
    t->args.push_back(std::move(rhs));
    return Done(t);
  }

  // Records a composite term's height. Operator chains nest to the left
  // without brackets, and evaluation recurses through the tree, so the
  // height has a limit of its own.
  TermPtr Done(TermPtr t) {
    // Call this once the children are in place. It reads their stored heights instead of walking
    // the tree, so a chain like a + b + c costs one small step per operator, each adding one to
    // the height.
    int h = 0;
    auto see = [&h](const TermPtr& c) {
      if (c) h = std::max(h, c->height);
    };
    for (const auto& a : t->args) see(a);
    for (const auto& [k, v] : t->pairs) {
      see(k);
      see(v);
    }
    see(t->head);
    see(t->head2);
    if (t->body) {
      for (const auto& lit : *t->body) {
        see(lit.expr);
        see(lit.some_key);
        see(lit.some_value);
      }
    }
    t->height = h + 1;
    if (t->height > kMaxTermHeight) Fail(t->pos, "expression nested too deeply");
    return t;
  }

  TermPtr ParseUnary() {
    if (IsPunct("-")) {
      const Token& minus = Next();
      // A minus touching a number gives a negative constant, while "-x" and "- 5" become a
      // subtraction from zero. In "a -1" the minus is consumed earlier as a binary operator, so
      // that is a subtraction too.
      if (Peek().kind == Tok::kNumber && !Peek().space_before) {
        auto t = std::make_shared<Term>();
        t->kind = TermKind::kScalar;
        t->pos = minus.pos;
        std::string text = Next().text;
        // A zero keeps its text without the sign, so "-0" is stored as "0".
        t->value = Value::Number(CompareNumbers(text, "0") == 0 ? text : "-" + text);
        return ParsePostfix(t);
      }
      // Repeated minus signs recurse without any bracket, so they need a guard of their own.
      DepthGuard guard(this, minus.pos);
      auto zero = std::make_shared<Term>();
      zero->pos = minus.pos;
      zero->value = Value::Int(0);
      return Binary(minus, zero, ParseUnary());
    }
    return ParsePostfix(ParsePrimary());
  }

  TermPtr ParsePrimary() {
    const Token& t = Peek();
    auto term = std::make_shared<Term>();
    term->pos = t.pos;
    switch (t.kind) {
      case Tok::kNumber:
        term->value = Value::Number(Next().text);
        return term;
      case Tok::kString:
        term->value = Value::String(Next().text);
        return term;
      case Tok::kEof:
        Unexpected(t);
      case Tok::kIdent: {
        if (t.text == "true" || t.text == "false") {
          term->value = Value::Bool(Next().text == "true");
          return term;
        }
        if (t.text == "null") {
          // The new term is returned untouched, so Term's defaults must describe the null scalar.
          // Numbers, strings and booleans likewise set only the value and rely on the default
          // kind.
          Next();
          return term;
        }
        // The empty set needs this spelling because "{}" is the empty object. With anything
        // between the parentheses, "set" is taken as an ordinary name and ParsePostfix reads the
        // call.
        if (t.text == "set" && IsPunct("(", 1) && !Peek(1).space_before && IsPunct(")", 2)) {
          Next();
          Next();
          Next();
          term->value = Value::Set({});
          return term;
        }
        if (IsKeyword(t.text)) Unexpected(t);
        term->kind = TermKind::kVar;
        term->name = Next().text;
        return term;
      }
      case Tok::kPunct:
        break;
    }
    DepthGuard guard(this, t.pos);
    if (t.text == "(") {
      Next();
      NewlineScope scope(this, false);
      TermPtr inner = ParseExpr(Level::kIn);
      Expect(")");
      return inner;
    }
    if (t.text == "[") {
      Next();
      NewlineScope scope(this, false);
      term->kind = TermKind::kArray;
      if (IsPunct("]")) {
        Next();
        return term;
      }
      // "|" is both the union operator and the comprehension separator, so the first item is
      // parsed at the level just above it. In "[x | ...]" the bar therefore always starts a
      // comprehension, and a union as first item needs parentheses. Otherwise the item seeds a
      // full expression: in "[a == b]", a is read first and then continued with "==".
      TermPtr first = ParseExpr(Level::kAnd);
      if (IsPunct("|")) {
        Next();
        term->kind = TermKind::kArrayCompr;
        term->head = first;
        term->body = std::make_shared<Body>(ParseBody("]"));
        Expect("]");
        return Done(term);
      }
      term->args.push_back(ParseExpr(Level::kIn, first));
      ParseItems(term->args, "]");
      return Done(term);
    }
    if (t.text == "{") {
      Next();
      NewlineScope scope(this, false);
      if (IsPunct("}")) {
        Next();
        term->kind = TermKind::kObject;
        return term;
      }
      TermPtr first = ParseExpr(Level::kAnd);
      if (IsPunct(":")) {
        Next();
        TermPtr key = ParseExpr(Level::kIn, first);
        // Stops before "|" for the same reason as the first array item, since the pair may turn
        // out to be the head of an object comprehension.
        TermPtr value = ParseExpr(Level::kAnd);
        if (IsPunct("|")) {
          Next();
          term->kind = TermKind::kObjectCompr;
          term->head = key;
          term->head2 = value;
          term->body = std::make_shared<Body>(ParseBody("}"));
          Expect("}");
          return Done(term);
        }
        term->kind = TermKind::kObject;
        term->pairs.emplace_back(key, ParseExpr(Level::kIn, value));
        while (IsPunct(",")) {
          Next();
          if (IsPunct("}")) break;
          TermPtr k = ParseExpr(Level::kIn);
          Expect(":");
          term->pairs.emplace_back(k, ParseExpr(Level::kIn));
        }
        Expect("}");
        return Done(term);
      }
      if (IsPunct("|")) {
        Next();
        term->kind = TermKind::kSetCompr;
        term->head = first;
        term->body = std::make_shared<Body>(ParseBody("}"));
        Expect("}");
        return Done(term);
      }
      term->kind = TermKind::kSet;
      term->args.push_back(ParseExpr(Level::kIn, first));
      ParseItems(term->args, "}");
      return Done(term);
    }
    Unexpected(t);
  }

  // ", item" repeated, an optional trailing comma, then `close`.
  void ParseItems(std::vector<TermPtr>& items, std::string_view close) {
    while (IsPunct(",")) {
      Next();
      if (IsPunct(close)) break;
      items.push_back(ParseExpr(Level::kIn));
    }
    Expect(close);
  }

  // Collects selectors and calls that follow an operand without a space. a.b["c"][i] becomes one
  // flat reference holding a, "b", "c" and i, with .b stored just like ["b"]. Since a line end
  // counts as space, a selector on a new line is not attached, even inside brackets.
  TermPtr ParsePostfix(TermPtr head) {
    TermPtr ref;  // built lazily: most terms have no selectors
    auto add = [&](TermPtr selector) {
      if (!ref) {
        ref = std::make_shared<Term>();
        ref->kind = TermKind::kRef;
        ref->pos = head->pos;
        ref->args.push_back(head);
      }
      ref->args.push_back(std::move(selector));
    };
    while (true) {
      const Token& t = Peek();
      if (t.kind != Tok::kPunct || t.space_before) break;
      if (t.text == ".") {
        Next();
        const Token& name = Peek();
        if (name.kind != Tok::kIdent) Unexpected(name);
        add(StringTerm(Next().text, name.pos));
      } else if (t.text == "[") {
        DepthGuard guard(this, t.pos);
        Next();
        NewlineScope scope(this, false);
        add(ParseExpr(Level::kIn));
        Expect("]");
      } else if (t.text == "(") {
        // A call: what precedes must be a name or a dotted name.
        std::vector<std::string> path;
        if (head->kind != TermKind::kVar) Unexpected(t);
        path.push_back(head->name);
        if (ref) {
          // Starts at 1 because args[0] is the head, already in the path. data.lib.f(x) gives the
          // path data, lib, f, while a variable or number among the selectors makes the call an
          // error.
          for (size_t i = 1; i < ref->args.size(); ++i) {
            const Term& s = *ref->args[i];
            if (s.kind != TermKind::kScalar || !s.value.is_string()) Unexpected(t);
            path.push_back(s.value.text());
          }
        }
        DepthGuard guard(this, t.pos);
        Next();
        auto call = std::make_shared<Term>();
        call->kind = TermKind::kCall;
        call->pos = head->pos;
        call->path = path;
        call->name = JoinPath(path);
        NewlineScope scope(this, false);
        if (!IsPunct(")")) {
          call->args.push_back(ParseExpr(Level::kIn));
          while (IsPunct(",")) {
            Next();
            call->args.push_back(ParseExpr(Level::kIn));
          }
        }
        Expect(")");
        // The call becomes the new head and the reference starts afresh, so f(x).y selects from
        // the result. f(x)(y) fails, as its head is no longer a variable. The add lambda captures
        // both by reference and so sees the change.
        head = Done(call);
        ref = nullptr;
      } else {
        break;
      }
    }
    return ref ? Done(ref) : head;
  }

  std::string_view file_;
  std::vector<Token> toks_;
  size_t p_ = 0;
  // Whether line ends end an expression, innermost scope last. Empty between the parts of a rule,
  // where Breaks answers false.
  std::vector<bool> nl_;
  int depth_ = 0;
  bool in_keyword_ = false;
  bool if_keyword_ = false;
  bool contains_keyword_ = false;
  bool every_keyword_ = false;
};

}  // namespace

// Lexing finishes before parsing starts, so a bad character late in the file is reported ahead of
// an earlier syntax error. Only ParseFailure is caught; other exceptions, such as a failed
// allocation, pass through.
Result<Module> ParseModule(std::string_view file, std::string_view text) {
  try {
    Lexer lexer(file, text);
    Parser parser(file, lexer.Run());
    return parser.ParseModuleText();
  } catch (const ParseFailure& f) {
    return Fail(f.error);
  }
}

// Errors use "query" in place of a file name. No imports are read here, so the optional keywords
// stay off and "x in xs" is rejected at "in".
Result<TermPtr> ParseQuery(std::string_view text) {
  try {
    Lexer lexer("query", text);
    Parser parser("query", lexer.Run());
    return parser.ParseQueryText();
  } catch (const ParseFailure& f) {
    return Fail(f.error);
  }
}

}  // namespace varnel::rego
