// The command line of r42 as data: commands with their arguments and nested commands, the
// parse of the process arguments against them, and the parse result that the readers of
// options and commands take their values from.
//
// Each command describes itself here; the argument parser behind it, its help text and its
// error layout live in one place (cmdline.cpp), so that a command file needs nothing else.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace r42::cli::cmdline {

// One option, switch or positional argument of a command.
struct Arg {
  // The name by which the parse result is read: the field name ("server", "no_tls").
  std::string id;
  char short_name = 0;    // 's' for -s; 0: none
  std::string long_name;  // "server" for --server; empty (and no short name): positional
  // Further long names, accepted in place of the long name and never shown in help.
  std::vector<std::string> aliases;
  // The value's name in help ("SERVER"); empty for a switch, which takes no value.
  std::string value_name;
  std::string help;
  // Shown by --help (the long help) in place of `help`; -h shows `help`.
  std::string long_help;
  bool required = false;
  // Repeatable, the values collected in order. Otherwise an option given twice on one level of
  // the command line is refused.
  bool multiple = false;
  // Accepted by this command and every command below it, at any depth; the value given last
  // (deepest) wins.
  bool global = false;
  // Shown in help; the reader applies it.
  std::optional<std::string> default_text;
  // The only texts accepted, matched exactly (case included); listed in help and errors.
  std::vector<std::string> possible_values;
  // The value parser's verdict on one given value: none when it reads, else the reason it does
  // not ("no match"). A refused value is a usage error that quotes the value and names the
  // argument. The reader of the matches converts the value again, then without failure.
  std::function<std::optional<std::string>(const std::string&)> check;
  // Ids of arguments of the same command that may not be given together with this one, and
  // that must all be given with it. Judged on the values that count for the whole line.
  std::vector<std::string> conflicts_with;
  std::vector<std::string> requires_all;

  bool positional() const { return long_name.empty() && short_name == 0; }
  bool is_switch() const { return value_name.empty(); }

  // --<long_name> <VALUE>
  static Arg option(std::string id, std::string long_name, std::string value_name);
  // --<long_name>, taking no value
  static Arg flag(std::string id, std::string long_name);
  // <VALUE> in its place on the line
  static Arg positional_value(std::string id, std::string value_name);

  // clang-format off
  Arg& with_short(char c) { short_name = c; return *this; }
  Arg& with_aliases(std::vector<std::string> names) { aliases = std::move(names); return *this; }
  Arg& with_help(std::string text) { help = std::move(text); return *this; }
  Arg& with_long_help(std::string text) { long_help = std::move(text); return *this; }
  Arg& with_default(std::string text) { default_text = std::move(text); return *this; }
  Arg& with_possible_values(std::vector<std::string> texts) { possible_values = std::move(texts); return *this; }
  Arg& with_check(std::function<std::optional<std::string>(const std::string&)> f) { check = std::move(f); return *this; }
  Arg& with_conflicts(std::vector<std::string> ids) { conflicts_with = std::move(ids); return *this; }
  Arg& with_requires(std::vector<std::string> ids) { requires_all = std::move(ids); return *this; }
  Arg& make_required() { required = true; return *this; }
  Arg& make_multiple() { multiple = true; return *this; }
  Arg& make_global() { global = true; return *this; }
  // clang-format on
};

// Arguments of one command of which at most one may be given; a required group needs exactly
// one. Members are argument ids of that command.
struct ArgGroup {
  std::string id;
  std::vector<std::string> members;
  bool required = false;
};

struct Command {
  std::string name;
  // Accepted in place of the name, never shown in help.
  std::vector<std::string> aliases;
  std::string about;
  // A closing text that only the long help (--help, and the help command) shows.
  std::string after_long_help;
  std::vector<Arg> args;
  std::vector<ArgGroup> groups;
  std::vector<Command> subcommands;
  // Set on a command that stands here by its name, aliases and about text only (and whether a
  // nested command must follow): `complete` makes its whole definition, which the parser asks
  // for only when a word of the line names the command.
  Command (*complete)() = nullptr;
  // A nested command must follow.
  bool subcommand_required = false;
  // Given no further arguments at all, the command shows its help on standard error and the
  // process ends with status 2.
  bool help_when_empty = false;
  // The layout of this command's help in place of the standard one: fixed text with the fields
  // {before-help} and {after-help} (empty, or the closing text of the long help after a blank
  // line), {name} (the command path joined by "-": "r42-find-transfers"), {version} (the
  // command's own, empty below the root), {about-with-newline} (the about text and a line end),
  // {usage-heading} ("Usage:") and {all-args} (the argument and command tables). The help ends
  // with one line end.
  std::string help_template;
  // Root only: the texts of -V and of --version.
  std::string version;
  std::string long_version;
};

class Matches;

// The values that one command of the command line received, and the nested command chosen
// under it. Global arguments hold the value that counts for the whole command line at every
// level.
class Matches {
 public:
  struct Value {
    bool is_switch = false;
    std::vector<std::string> values;  // switches: empty
    std::size_t count = 0;            // times given
  };

  // An id that the matches lack reads as not given (the readers turn that into a ReadError
  // where it counts). Reading a switch as a value or a value as a switch is a broken invariant
  // of the program: it panics.
  bool flag(std::string_view id) const;
  std::optional<std::string> value(std::string_view id) const;
  std::vector<std::string> values(std::string_view id) const;
  bool contains(std::string_view id) const;
  // How often the argument was given (a switch or a value alike).
  std::size_t count(std::string_view id) const;

  // The chosen nested command: its name (an alias already replaced by the name) and matches.
  const std::pair<std::string, Matches>* subcommand() const { return sub_.get(); }
  // Takes the chosen nested command out of these matches.
  std::unique_ptr<std::pair<std::string, Matches>> take_subcommand() { return std::move(sub_); }

  // Used by the parser.
  void set(std::string id, Value value) { args_[std::move(id)] = std::move(value); }
  void set_subcommand(std::string name, Matches matches);

  Matches() = default;
  Matches(const Matches& other);
  Matches& operator=(const Matches& other);
  Matches(Matches&&) noexcept = default;
  Matches& operator=(Matches&&) noexcept = default;

 private:
  const Value* get(std::string_view id, bool want_switch) const;

  std::map<std::string, Value, std::less<>> args_;
  std::unique_ptr<std::pair<std::string, Matches>> sub_;
};

// A command line that the parser accepted but a reader of the parse result could not use.
// It is reported like a parser error: standard error, status 2.
class ReadError : public std::runtime_error {
 public:
  enum class Kind { MissingRequiredArgument, MissingSubcommand, InvalidSubcommand };

  ReadError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

  // "The following required argument was not provided: <id>"
  static ReadError missing_argument(std::string_view id);
  // "A subcommand is required but one was not provided."
  static ReadError missing_subcommand();
  // "The subcommand '<name>' wasn't recognized"
  static ReadError unrecognized_subcommand(std::string_view name);

  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// How a parse ended when it did not give matches: what to print and the exit status.
struct Exit {
  int status = 0;
  std::string out;  // for standard output
  std::string err;  // for standard error
};

// Parses `args` (the process arguments, the program's path first) against `root`. Gives the
// matches of the root, or the exit of a help or version request (status 0, standard output),
// of an empty command line where the command shows its help (status 2, standard error), or of
// an unusable command line (status 2, standard error).
std::variant<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args);

// The exit of a reading error for the command line `args`, laid out like a parser error
// against `root`.
Exit read_error_exit(const Command& root, const std::vector<std::string>& args, const ReadError& error);

}  // namespace r42::cli::cmdline
