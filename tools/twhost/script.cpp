// The twhost script language: tokens, arguments and statements.
#include "script.h"

#include <cctype>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "desktop.h"
#include "platform/platform.h"

namespace twhost {
namespace {

// One lexical unit of a statement. Strings keep their text without the quotes, and symbols keep
// their name without the '#'.
struct Token {
  enum Kind { kName, kInteger, kString, kSymbol, kPunct, kEnd } kind;
  std::string text;
  size_t start = 0, end = 0;  // where it stands in the line, for telling adjacent tokens apart
};

// Splits a line into tokens, dropping a comment. False on a text it cannot read.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* why) {
  // No token is recognised inside another: "--" starts a comment anywhere outside a string, a '-'
  // followed by a digit starts a negative integer, and any other '-' is an unexpected character.
  // For example, `f 1 -- note` gives a name, an integer and the end.
  size_t i = 0;
  while (i < line.size()) {
    size_t start = i, made = tokens->size();
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
      break;
    } else if (c == '"') {
      // Strings have no escapes: the text runs to the next quote. So `"a""b"` becomes two touching
      // strings, which Arguments then reports.
      size_t end = line.find('"', i + 1);
      if (end == std::string::npos) {
        *why = "a string has no closing quote";
        return false;
      }
      tokens->push_back({Token::kString, line.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))) {
      size_t start = i++;
      while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
      tokens->push_back({Token::kInteger, line.substr(start, i - start)});
    } else if (c == '#' || std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // A '#' starts a symbol whose text excludes the '#'. The name may begin with a digit, so
      // "#5" is the symbol "5", while a '#' followed by no name is an error.
      bool symbol = c == '#';
      size_t start = symbol ? ++i : i;
      while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
      if (i == start) {
        *why = "# must be followed by a name";
        return false;
      }
      tokens->push_back({symbol ? Token::kSymbol : Token::kName, line.substr(start, i - start)});
    } else if (c == '(' || c == ')' || c == ',' || c == '&') {
      tokens->push_back({Token::kPunct, std::string(1, c)});
      ++i;
    } else {
      *why = std::string("unexpected character '") + c + "'";
      return false;
    }
    // Positions are recorded only when this pass pushed a token, since whitespace pushes none.
    if (tokens->size() > made) {
      tokens->back().start = start;
      tokens->back().end = i;
    }
  }
  // A kEnd token always closes the list, so Peek and Next never read past the vector.
  tokens->push_back({Token::kEnd, ""});
  return true;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An argument as the script gives it, before it becomes a host value.
struct Argument {
  enum Kind { kVoid, kInteger, kString, kSymbol } kind = kVoid;
  long long integer = 0;
  std::string text;

  // Integers give their decimal text, void gives the empty text, and strings and symbols give
  // their text. A symbol's text has no '#'.
  std::string AsText() const {
    if (kind == kInteger) return std::to_string(integer);
    return text;
  }
};

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : mTokens(std::move(tokens)) {}

  const Token& Peek() const { return mTokens[mPosition]; }
  // Next stops advancing at the last token (kEnd), so reading past the end keeps returning kEnd
  // instead of running off the vector.
  Token Next() { return mTokens[mPosition == mTokens.size() - 1 ? mPosition : mPosition++]; }
  bool AtEnd() const { return Peek().kind == Token::kEnd; }
  bool IsPunct(const char* p) const { return Peek().kind == Token::kPunct && Peek().text == p; }

  bool Term(Argument* out, std::string* why) {
    Token t = Next();
    switch (t.kind) {
      case Token::kInteger:
        out->kind = Argument::kInteger;
        out->integer = std::strtoll(t.text.c_str(), nullptr, 10);
        return true;
      case Token::kString:
        out->kind = Argument::kString;
        out->text = t.text;
        return true;
      case Token::kSymbol:
        out->kind = Argument::kSymbol;
        out->text = t.text;
        return true;
      case Token::kName: {
        // Names are matched lowercased, so QUOTE, Quote and quote are the same constant.
        std::string name = Lower(t.text);
        static const struct {
          const char* name;
          const char* text;
        } kConstants[] = {{"quote", "\""}, {"return", "\r"}, {"tab", "\t"}, {"space", " "}, {"empty", ""}};
        for (const auto& k : kConstants) {
          if (name == k.name) {
            out->kind = Argument::kString;
            out->text = k.text;
            return true;
          }
        }
        if (name == "void") {
          out->kind = Argument::kVoid;
          return true;
        }
        // numToChar(N) gives one character for N from 1 to 255 and the empty text otherwise. For
        // example, numToChar(65) gives "A" and numToChar(0) gives "". A string argument leaves
        // n.integer at 0, so it also gives "".
        if (name == "numtochar") {
          Argument n;
          // A break here skips to the generic "syntax error" below.
          if (!IsPunct("(")) break;
          Next();
          if (!Expression(&n, why)) return false;
          if (!IsPunct(")")) break;
          Next();
          out->kind = Argument::kString;
          out->text = n.integer > 0 && n.integer < 256 ? std::string(1, static_cast<char>(n.integer)) : "";
          return true;
        }
        *why = "unknown name " + t.text;
        return false;
      }
      default:
        break;
    }
    // `why` may already hold a more precise message from a nested Expression, which is kept.
    if (why->empty()) *why = "syntax error";
    return false;
  }

  // Each & joins the texts left to right, and the result is always a string. For example, 1 & 2
  // gives "12", not an integer.
  bool Expression(Argument* out, std::string* why) {
    if (!Term(out, why)) return false;
    while (IsPunct("&")) {
      Next();
      Argument more;
      if (!Term(&more, why)) return false;
      std::string joined = out->AsText() + more.AsText();
      out->kind = Argument::kString;
      out->text = joined;
    }
    return true;
  }

  // Comma-separated expressions up to `closing` (")"), or to the end when it is null. Whatever
  // else follows an argument is an error, as Lingo has it: nothing is dropped unread.
  bool Arguments(std::vector<Argument>* out, const char* closing, std::string* why) {
    if (closing != nullptr && IsPunct(closing)) {
      Next();
      return true;
    }
    // With no closing token, an empty line means no arguments, as in a bare `forget`-style call.
    if (closing == nullptr && AtEnd()) return true;
    for (;;) {
      // An argument cannot start with a comma, the closing token or the end. For example, f(1,,2)
      // reports a missing argument after the comma.
      if (AtEnd() || IsPunct(",") || (closing != nullptr && IsPunct(closing))) {
        *why = out->empty() ? "an argument is missing before " + Describe(Peek())
                            : "an argument is missing after ,";
        return false;
      }
      Argument a;
      if (!Expression(&a, why)) return false;
      out->push_back(a);
      // The last token of the argument just read, kept for the check on touching strings below.
      const Token& last = mTokens[mPosition - 1];
      if (IsPunct(",")) {
        Next();
        continue;
      }
      if (closing != nullptr && IsPunct(closing)) {
        Next();
        return true;
      }
      if (closing == nullptr && AtEnd()) return true;
      if (AtEnd()) {
        *why = "expected )";
      } else if (last.kind == Token::kString && Peek().kind == Token::kString && Peek().start == last.end) {
        // Lingo has no doubled quote inside a string: two strings that touch are an error there.
        *why = "a doubled quote ends one string and starts another: a quote inside a string is written "
               "QUOTE, as in Lingo: \"Bob \" & QUOTE & \"the great\" & QUOTE";
      } else {
        *why = "a comma is missing before " + Describe(Peek());
      }
      return false;
    }
  }

  // A token as the script wrote it, for error messages.
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Token::kString: return "\"" + t.text + "\"";
      case Token::kSymbol: return "#" + t.text;
      case Token::kEnd: return "the end of the line";
      default: return t.text;
    }
  }

 private:
  std::vector<Token> mTokens;
  size_t mPosition = 0;
};

// Integers are cut to 32 bits by the cast, and void becomes kVoidValue.
host::Value MakeValue(ValueStore& store, const Argument& a) {
  switch (a.kind) {
    case Argument::kInteger: return store.MakeInteger(static_cast<int32_t>(a.integer));
    case Argument::kString: return store.MakeString(a.text);
    case Argument::kSymbol: return store.MakeSymbol(a.text);
    default: return kVoidValue;
  }
}

// The statements besides handler calls, one line each, as `help` lists them.
const struct {
  const char* form;
  const char* meaning;
} kStatements[] = {
    {"new", "make the Xtra instance, as new(xtra \"TwXtra\") does in a movie"},
    {"forget", "end the instance"},
    {"NAME ARGS  or  NAME(ARGS)", "call a handler, ignoring its result"},
    {"put NAME(ARGS)", "call a handler and print its result as -- VALUE"},
    {"tick [N]", "deliver N periodic notifications (default 1), as the stage's frames do"},
    {"poll [SECONDS]", "ask twGetServerRequestStatus until it is not #ePending (default 10 s)"},
    {"foreground game|other|impostor|none", "which window is in front (Linux: simulated; Windows: real)"},
    {"mouse left|right|both|none", "which mouse buttons are down"},
    {"display", "print the display mode"},
    {"flash ended|click|version N|missing", "what the Flash control does"},
    {"write \"NAME\", TEXT", "write a file in the current folder (hiscore.xml, hiscoreserver.txt)"},
    {"show file \"NAME\"", "print a file of the current folder"},
    {"show log", "print the diagnostics log without its time stamps"},
    {"show msgtable | show classes", "print what the Xtra registered"},
    {"help", "print this list"},
};

}  // namespace

// Lists only message-table lines of at least 3 characters that start with "* ". The name runs to
// the next space and the rest is shown as the arguments; for example, "* twGetScore a, b" prints
// twGetScore(a, b).
void ScriptRunner::PrintHelp() {
  *mOut << "Handlers (from the Xtra's message table):\n";
  const std::string& table = mXtra->messageTable();
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    std::string line = table.substr(start, end - start);
    start = end + 1;
    if (line.size() < 3 || line.compare(0, 2, "* ") != 0) continue;
    size_t space = line.find(' ', 2);
    std::string name = line.substr(2, space == std::string::npos ? std::string::npos : space - 2);
    std::string arguments = space == std::string::npos ? "" : line.substr(space + 1);
    *mOut << "  " << name << "(" << arguments << ")\n";
  }
  *mOut << "Statements:\n";
  size_t width = 0;
  // width is the longest form, so every meaning starts two spaces after it and the column lines
  // up.
  for (const auto& s : kStatements) width = std::max(width, std::string(s.form).size());
  for (const auto& s : kStatements) {
    *mOut << "  " << s.form << std::string(width + 2 - std::string(s.form).size(), ' ') << s.meaning << "\n";
  }
  *mOut << "Arguments: integers, \"strings\", #symbols, VOID, QUOTE, RETURN, TAB, SPACE, EMPTY and\n"
           "numToChar(N), joined with & as in Lingo. Text after -- is a comment.\n";
  mOut->flush();
}

// Calls twGetServerRequestStatus with no arguments every 10 ms until the result's #status is not
// #ePending or the deadline passes. Only the last result is printed; each earlier one is released.
// Needs both the handler and an instance to exist.
bool ScriptRunner::Poll(double seconds, std::string* why) {
  int index = mXtra->HandlerIndex("twGetServerRequestStatus");
  if (index < 0 || mXtra->script() == nullptr) {
    *why = "no instance: use new first";
    return false;
  }
  ValueStore& store = mServices->values();
  // Seconds become milliseconds. For example, `poll 0` puts the deadline at once, so exactly one
  // call is made and printed.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
  for (;;) {
    std::vector<host::Value> values(8, kVoidValue);
    host::CallRecord call = {index, kVoidValue, 0, values.data()};
    mXtra->script()->Call(&call);
    bool pending = false;
    if (auto* properties = store.Properties(call.result)) {
      for (const auto& p : *properties) {
        const std::string* name = store.SymbolName(p.first.data);
        const std::string* value = p.second.type == kSymbol ? store.SymbolName(p.second.data) : nullptr;
        // A result that is not a property list, or has no symbol #ePending under #status, counts
        // as finished and ends polling at once.
        if (name && value && *name == "status" && *value == "ePending") pending = true;
      }
    }
    if (!pending || std::chrono::steady_clock::now() >= deadline) {
      *mOut << "-- " << store.Show(call.result) << "\n";
      mOut->flush();
      store.Release(&call.result);
      return true;
    }
    store.Release(&call.result);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ScriptRunner::SetSource(const std::string& name) {
  mSource = name;
  // The line count restarts for each source, so an error names the line within its own script.
  mLine = 0;
}

void ScriptRunner::RunLine(const std::string& line) {
  ++mLine;
  if (mEcho) {
    size_t first = line.find_first_not_of(" \t");
    // A blank or comment-only line is echoed without the "> " prefix.
    bool comment = first == std::string::npos || line.compare(first, 2, "--") == 0;
    *mOut << (comment ? "" : "> ") << line << "\n";
  }
  std::string why;
  if (!Run(line, &why)) {
    mOut->flush();
    // An empty source, used at the interactive prompt, leaves out the location and prints only the
    // error.
    if (!mSource.empty()) *mErr << mSource << ":" << mLine << ": ";
    *mErr << "error: " << why << "\n";
    mErr->flush();
    mFailed = true;
  }
}

// Statement keywords are tested before handler calls. "new" and "forget" count only when alone, so
// "new 1" is treated as a call to a handler named new.
bool ScriptRunner::Run(const std::string& line, std::string* why) {
  std::vector<Token> tokens;
  if (!Tokenize(line, &tokens, why)) return false;
  Parser p(tokens);
  if (p.AtEnd()) return true;
  Token first = p.Next();
  if (first.kind != Token::kName) {
    *why = "a statement starts with a name";
    return false;
  }
  std::string word = Lower(first.text);

  if (word == "help") {
    if (!p.AtEnd()) {
      *why = "help takes nothing after it";
      return false;
    }
    PrintHelp();
    return true;
  }
  if (word == "new" && p.AtEnd()) return mXtra->NewInstance(why);
  if (word == "forget" && p.AtEnd()) {
    mXtra->ForgetInstance();
    return true;
  }
  if (word == "tick") {
    long long n = 1;
    // A count of 0 or less delivers nothing; without a count, one tick is delivered.
    if (p.Peek().kind == Token::kInteger) n = std::strtoll(p.Next().text.c_str(), nullptr, 10);
    if (!p.AtEnd()) {
      *why = "tick takes a count";
      return false;
    }
    for (long long i = 0; i < n; ++i) mServices->Tick();
    return true;
  }
  if (word == "foreground" || word == "mouse") {
    Token which = p.Next();
    if (which.kind != Token::kName || !p.AtEnd()) {
      *why = word + " takes one word";
      return false;
    }
    return word == "foreground" ? SetForeground(Lower(which.text), why) : SetMouse(Lower(which.text), why);
  }
  if (word == "flash") {
    Token what = p.Next();
    int number = 0;
    // An integer is accepted after any flash word, not only "version". FlashDirective gets 0 when
    // no integer is given.
    if (p.Peek().kind == Token::kInteger) number = std::atoi(p.Next().text.c_str());
    if (what.kind != Token::kName || !p.AtEnd()) {
      *why = "flash takes ended, click, version N or missing";
      return false;
    }
    return FlashDirective(Lower(what.text), number, why);
  }
  if (word == "display" && p.AtEnd()) {
    std::string text;
    if (!DescribeDisplay(&text, why)) return false;
    *mOut << "-- " << text << "\n";
    mOut->flush();
    return true;
  }
  if (word == "poll") {
    double seconds = 10;
    // The tokenizer has no decimal numbers, so the seconds are always a whole number.
    if (p.Peek().kind == Token::kInteger) seconds = std::strtod(p.Next().text.c_str(), nullptr);
    if (!p.AtEnd()) {
      *why = "poll takes a number of seconds";
      return false;
    }
    return Poll(seconds, why);
  }
  if (word == "show") {
    Token what = p.Next();
    std::string w = Lower(what.text);
    if (w == "log" && p.AtEnd()) {
      // The diagnostics log without its time stamps, so that transcripts compare.
      std::FILE* file = std::fopen(platform::LogFilePath().c_str(), "r");
      // A line longer than the buffer is read in pieces, and each piece has its first 26
      // characters dropped.
      char line[20100];
      while (file != nullptr && std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        *mOut << "log: " << (text.size() > 26 ? text.substr(26) : std::string("\n"));
      }
      if (file != nullptr) std::fclose(file);
      mOut->flush();
      return true;
    }
    if (w == "file" && p.Peek().kind == Token::kString) {
      std::string name = p.Next().text;
      if (!p.AtEnd()) {
        *why = "show file takes one file name";
        return false;
      }
      std::FILE* file = std::fopen(name.c_str(), "rb");
      if (file == nullptr) {
        *why = "cannot read " + name;
        return false;
      }
      char buffer[4096];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) mOut->write(buffer, static_cast<std::streamsize>(n));
      std::fclose(file);
      mOut->flush();
      return true;
    }
    if (w == "msgtable" && p.AtEnd()) {
      *mOut << mXtra->messageTable();
      mOut->flush();
      return true;
    }
    if (w == "classes" && p.AtEnd()) {
      for (const host::ClassInfoRow& row : mXtra->classRows()) {
        char versions[2][16];
        // Each version prints as 0x followed by eight uppercase hex digits.
        std::snprintf(versions[0], sizeof versions[0], "0x%08X", row.classVersion);
        std::snprintf(versions[1], sizeof versions[1], "0x%08X", row.interfaceVersion);
        *mOut << "-- " << GuidRegistryText(row.classId) << " " << versions[0] << " " << GuidRegistryText(row.interfaceId)
              << " " << versions[1] << "\n";
      }
      mOut->flush();
      return true;
    }
    *why = "show takes file \"NAME\", log, msgtable or classes";
    return false;
  }
  if (word == "write") {
    std::vector<Argument> args;
    if (!p.Arguments(&args, nullptr, why)) return false;
    if (args.size() != 2 || args[0].kind != Argument::kString) {
      *why = "write takes a file name and a text";
      return false;
    }
    // "wb" replaces any existing file. The text is the second argument's AsText, so an integer is
    // written as its decimal digits.
    std::FILE* file = std::fopen(args[0].text.c_str(), "wb");
    if (file == nullptr) {
      *why = "cannot write " + args[0].text;
      return false;
    }
    std::string text = args[1].AsText();
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
    return true;
  }

  bool print = false;
  // The handler name keeps the case the script wrote; only the statement keywords were lowercased.
  std::string handler = first.text;
  if (word == "put") {
    print = true;
    Token name = p.Next();
    if (name.kind != Token::kName) {
      *why = "put takes a handler call";
      return false;
    }
    handler = name.text;
  }
  std::vector<Argument> args;
  // After a parenthesised list nothing may follow; the bare form reads comma-separated arguments
  // to the end of the line.
  if (p.IsPunct("(")) {
    p.Next();
    if (!p.Arguments(&args, ")", why)) return false;
    if (!p.AtEnd()) {
      *why = "unexpected text after the call";
      return false;
    }
  } else if (!p.Arguments(&args, nullptr, why)) {
    return false;
  }
  int index = mXtra->HandlerIndex(handler);
  if (index < 0) {
    *why = "unknown handler " + handler + " (help lists the handlers)";
    return false;
  }
  if (mXtra->script() == nullptr) {
    *why = "no instance: use new first";
    return false;
  }
  ValueStore& store = mServices->values();
  // At least eight slots, all void beyond the given arguments, while the record's count is the
  // real number of arguments.
  std::vector<host::Value> values(args.size() < 8 ? 8 : args.size(), kVoidValue);
  for (size_t i = 0; i < args.size(); ++i) values[i] = MakeValue(store, args[i]);
  host::CallRecord call = {index, kVoidValue, static_cast<int32_t>(args.size()), values.data()};
  mXtra->script()->Call(&call);
  if (print) {
    *mOut << "-- " << store.Show(call.result) << "\n";
    mOut->flush();
  }
  // The result and every argument slot, including the unused void ones, are released after the
  // call.
  store.Release(&call.result);
  for (host::Value& v : values) store.Release(&v);
  return true;
}

}  // namespace twhost
