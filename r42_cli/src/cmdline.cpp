// The one translation unit that includes CLI11: it builds the parser from the command
// descriptions, runs it, and turns its outcome into matches, help or an error.
//
// CLI11 does the splitting and matching of arguments. What it cannot express the way r42 needs
// it is done here, after its parse: options that hold at every depth with the deepest value
// winning, one option given twice on the same level, exact value lists, UTF-8 checks,
// conflicts and requirements between options, required nested commands, and a help text that
// never shows an alias.
#include "r42/cli/cmdline.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include "r42/base/panic.hpp"
#include "r42/base/utf8.hpp"

namespace r42::cli::cmdline {

// ---------------------------------------------------------------------------------------------
// Arguments, matches and reading errors

Arg Arg::option(std::string id, std::string long_name, std::string value_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  return a;
}

Arg Arg::flag(std::string id, std::string long_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  return a;
}

Arg Arg::positional_value(std::string id, std::string value_name) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  return a;
}

Matches::Matches(const Matches& other) : args_(other.args_) {
  if (other.sub_) sub_ = std::make_unique<std::pair<std::string, Matches>>(*other.sub_);
}

Matches& Matches::operator=(const Matches& other) {
  if (this != &other) {
    Matches copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void Matches::set_subcommand(std::string name, Matches matches) {
  sub_ = std::make_unique<std::pair<std::string, Matches>>(std::move(name), std::move(matches));
}

const Matches::Value* Matches::get(std::string_view id, bool want_switch) const {
  auto it = args_.find(id);
  if (it == args_.end()) return nullptr;
  if (it->second.is_switch != want_switch) {
    base::panic("argument `" + std::string(id) + "` read as a " + (want_switch ? "switch" : "value") + " but defined as a " +
          (want_switch ? "value" : "switch"));
  }
  return &it->second;
}

bool Matches::flag(std::string_view id) const {
  const auto* v = get(id, true);
  return v && v->count > 0;
}

std::optional<std::string> Matches::value(std::string_view id) const {
  const auto* v = get(id, false);
  if (!v || v->values.empty()) return std::nullopt;
  return v->values.back();
}

std::vector<std::string> Matches::values(std::string_view id) const {
  const auto* v = get(id, false);
  return v ? v->values : std::vector<std::string>{};
}

bool Matches::contains(std::string_view id) const { return args_.find(id) != args_.end(); }

std::size_t Matches::count(std::string_view id) const {
  auto it = args_.find(id);
  return it == args_.end() ? 0 : it->second.count;
}

ReadError ReadError::missing_argument(std::string_view id) {
  return ReadError(Kind::MissingRequiredArgument,
                   "The following required argument was not provided: " + std::string(id));
}

ReadError ReadError::missing_subcommand() {
  return ReadError(Kind::MissingSubcommand, "A subcommand is required but one was not provided.");
}

ReadError ReadError::unrecognized_subcommand(std::string_view name) {
  return ReadError(Kind::InvalidSubcommand, "The subcommand '" + std::string(name) + "' wasn't recognized");
}

namespace {

// ---------------------------------------------------------------------------------------------
// The command tree as the parser and the help see it

constexpr const char* kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";

// A command with the global arguments of the commands above it, and a `help` command of its
// own when it has nested commands.
struct Node {
  const Command* def = nullptr;
  std::unique_ptr<Command> completed;  // what `def` points to when it was made from a stub
  std::string name;
  std::string path;       // "r42 get", as usage lines show it
  std::vector<Arg> args;  // its own, then those inherited from above
  std::vector<Node> subs;
  const Node* parent = nullptr;
  bool is_help = false;  // the `help` command
  bool is_root = false;
};

Command help_command() {
  Command c;
  c.name = "help";
  c.about = kHelpCommandAbout;
  c.args.push_back(Arg::positional_value("command", "COMMAND").make_multiple());
  return c;
}

const Command& the_help_command() {
  static const Command c = help_command();
  return c;
}

using Words = std::set<std::string_view>;

// Whether the command line holds a word that names `def` (by name or alias). Only such a command
// can be chosen, so only its arguments and nested commands need to be known.
bool named(const Command& def, const Words& words) {
  if (words.contains(def.name)) return true;
  return std::any_of(def.aliases.begin(), def.aliases.end(),
                     [&](const std::string& alias) { return words.contains(alias); });
}

// Fills `node` from its definition. With `words`, a nested command that no word of the line
// names keeps only its name, definition and path: a help text lists it, nothing else reads it,
// and a line does not pay for making or copying the arguments of every other command. A named
// command that stands by its name only is completed here.
void resolve(Node& node, const Command& stub, std::string path, const std::vector<Arg>& inherited,
             const Words* words) {
  node.def = &stub;
  node.name = stub.name;
  node.path = std::move(path);
  if (words && !node.is_root && !named(stub, *words)) return;
  if (stub.complete) {
    node.completed = std::make_unique<Command>(stub.complete());
    node.def = node.completed.get();
  }
  const Command& def = *node.def;
  node.args = def.args;
  for (const auto& g : inherited) {
    bool own = std::any_of(def.args.begin(), def.args.end(), [&](const Arg& a) { return a.id == g.id; });
    if (!own) node.args.push_back(g);
  }
  if (node.is_help) return;

  std::vector<Arg> globals;
  for (const auto& a : node.args) {
    if (a.global) globals.push_back(a);
  }
  node.subs.resize(def.subcommands.size() + (def.subcommands.empty() ? 0 : 1));
  for (std::size_t i = 0; i < def.subcommands.size(); ++i) {
    node.subs[i].parent = &node;
    resolve(node.subs[i], def.subcommands[i], node.path + " " + def.subcommands[i].name, globals, words);
  }
  if (!def.subcommands.empty()) {
    Node& help = node.subs.back();
    help.parent = &node;
    help.is_help = true;
    resolve(help, the_help_command(), node.path + " help", {}, words);
  }
}

// ---------------------------------------------------------------------------------------------
// Help

std::string display(const Arg& a) {
  if (a.positional()) return "<" + a.value_name + ">" + (a.multiple ? "..." : "");
  std::string out = a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name;
  if (!a.is_switch()) out += " <" + a.value_name + ">";
  return out;
}

const Arg& arg_of(const Node& node, const std::string& id) {
  for (const auto& a : node.args) {
    if (a.id == id) return a;
  }
  base::panic("the command `" + node.path + "` defines no argument `" + id + "`");
}

// <--account <ACCOUNT>|--context-id <CONTEXT_ID>>
std::string group_display(const Node& node, const ArgGroup& group) {
  std::string out;
  for (const auto& id : group.members) out += (out.empty() ? "" : "|") + display(arg_of(node, id));
  return "<" + out + ">";
}

std::string usage(const Node& node) {
  std::string out = node.path;
  // Every command has options: at least -h and --help.
  out += " [OPTIONS]";
  for (const auto& a : node.args) {
    if (!a.positional()) continue;
    out += a.required ? " <" + a.value_name + ">" : " [" + a.value_name + "]";
    if (a.multiple) out += "...";
  }
  for (const auto& g : node.def->groups) {
    if (g.required) out += " " + group_display(node, g);
  }
  if (node.def->subcommand_required) {
    out += " <COMMAND>";
  } else if (!node.subs.empty()) {
    out += " [COMMAND]";
  }
  return out;
}

void append_table(std::string& out, const char* heading, const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return;
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  out += '\n';
  out += heading;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
    out += line;
    out += '\n';
  }
}

std::string option_left(const Arg& a) {
  std::string out = a.short_name ? std::string("-") + a.short_name + (a.long_name.empty() ? "" : ", ") : "    ";
  if (!a.long_name.empty()) out += "--" + a.long_name;
  if (!a.is_switch()) out += " <" + a.value_name + ">";
  return out;
}

std::string option_right(const Arg& a, bool long_form) {
  std::string out = long_form && !a.long_help.empty() ? a.long_help : a.help;
  auto add = [&out](const std::string& text) {
    if (!out.empty()) out += ' ';
    out += text;
  };
  if (a.default_text) add("[default: " + *a.default_text + "]");
  if (!a.possible_values.empty()) {
    std::string list;
    for (const auto& v : a.possible_values) list += (list.empty() ? "" : ", ") + v;
    add("[possible values: " + list + "]");
  }
  return out;
}

// The tables of nested commands, positional arguments and options, each after a blank line.
std::string tables(const Node& node, bool long_form) {
  std::string out;
  std::vector<std::pair<std::string, std::string>> commands;
  for (const auto& sub : node.subs) commands.emplace_back(sub.name, sub.def->about);
  append_table(out, "Commands", commands);

  std::vector<std::pair<std::string, std::string>> positionals;
  for (const auto& a : node.args) {
    if (a.positional()) positionals.emplace_back(display(a), a.help);
  }
  append_table(out, "Arguments", positionals);

  std::vector<std::pair<std::string, std::string>> options;
  for (const auto& a : node.args) {
    if (!a.positional()) options.emplace_back(option_left(a), option_right(a, long_form));
  }
  options.emplace_back("-h, --help", "Print help");
  if (node.is_root) options.emplace_back("-V, --version", "Print version");
  append_table(out, "Options", options);
  return out;
}

std::string templated_help(const Node& node, bool long_form) {
  const Command& def = *node.def;
  std::string all_args = tables(node, long_form);
  // The tables stand between a leading blank line and a final line end, which the template's
  // own lines replace.
  all_args = all_args.substr(1, all_args.size() - 2);
  std::string name = node.path;
  std::replace(name.begin(), name.end(), ' ', '-');
  const std::string after = long_form && !def.after_long_help.empty() ? "\n\n" + def.after_long_help : "";
  const std::pair<std::string_view, std::string> fields[] = {
      {"{before-help}", ""},
      {"{name}", name},
      {"{version}", def.version},
      {"{about-with-newline}", def.about.empty() ? "" : def.about + "\n"},
      {"{usage-heading}", "Usage:"},
      {"{all-args}", all_args},
      {"{after-help}", after},
  };
  std::string out;
  const std::string& t = def.help_template;
  for (std::size_t i = 0; i < t.size();) {
    bool replaced = false;
    for (const auto& [field, text] : fields) {
      if (t.compare(i, field.size(), field) == 0) {
        out += text;
        i += field.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += t[i++];
  }
  return out + "\n";
}

std::string help_text(const Node& node, bool long_form) {
  const Command& def = *node.def;
  if (!def.help_template.empty()) return templated_help(node, long_form);
  std::string out;
  if (!def.about.empty()) out += def.about + "\n\n";
  out += "Usage: " + usage(node) + "\n";
  out += tables(node, long_form);
  if (long_form && !def.after_long_help.empty()) out += "\n" + def.after_long_help + "\n";
  return out;
}

std::string error_layout(const Node& node, const std::string& message) {
  return "error: " + base::utf8::lossy(message) + "\n\nUsage: " + usage(node) + "\n\nFor more information, try '--help'.\n";
}

// ---------------------------------------------------------------------------------------------
// The parser

struct EmptyCommand {
  const Node* node;
};

struct Usage {
  const Node* node;
  std::string message;
};

struct Built {
  const Node* node = nullptr;
  CLI::App* app = nullptr;
  std::vector<std::pair<const Arg*, CLI::Option*>> options;
  std::vector<std::unique_ptr<Built>> subs;
};

// The value that a switch records each time it is given. CLI11 would take "--switch=<value>"
// too; with flag overrides disabled only this value passes, and no argument can hold a NUL.
const std::string kSwitchGiven(1, '\0');

std::string cli_names(const Arg& a) {
  if (a.positional()) return a.id;
  std::string names;
  auto add = [&names, &a](const std::string& n) {
    names += (names.empty() ? "" : ",") + n;
    if (a.is_switch()) names += "{" + kSwitchGiven + "}";
  };
  if (a.short_name) add(std::string("-") + a.short_name);
  if (!a.long_name.empty()) add("--" + a.long_name);
  for (const auto& alias : a.aliases) add("--" + alias);
  return names;
}

// Makes the parser's definition of `node`: its options and the nested commands that a word of
// the line names. No other nested command can be chosen, and a word that names none is an
// unexpected argument either way, so a line does not pay for the definitions of every other
// command.
void build(Built& b, const Node& node, CLI::App& app, const Words& words) {
  b.node = &node;
  b.app = &app;
  // One nested command per level; the rest of the line belongs to it.
  app.require_subcommand(0, 1);
  if (node.def->help_when_empty) {
    app.preparse_callback([&node](std::size_t remaining) {
      if (remaining == 0) throw EmptyCommand{&node};
    });
  }
  for (const auto& a : node.args) {
    CLI::Option* opt;
    if (a.is_switch()) {
      opt = app.add_flag(cli_names(a));
      opt->disable_flag_override();
    } else {
      opt = app.add_option(cli_names(a));
      opt->type_name(a.value_name);
      opt->expected(a.positional() && a.multiple ? -1 : 1);
    }
    // Repeats are counted here and judged after the parse.
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    b.options.emplace_back(&a, opt);
  }
  for (const auto& sub : node.subs) {
    if (!named(*sub.def, words)) continue;
    CLI::App* child = app.add_subcommand(sub.name, "");
    for (const auto& alias : sub.def->aliases) child->alias(alias);
    auto built = std::make_unique<Built>();
    build(*built, sub, *child, words);
    b.subs.push_back(std::move(built));
  }
}

// The chain of commands that the parse went through, root first.
std::vector<const Built*> chosen(const Built& root) {
  std::vector<const Built*> chain{&root};
  while (true) {
    const Built* at = chain.back();
    const Built* next = nullptr;
    for (const auto& sub : at->subs) {
      if (sub->app->parsed()) next = sub.get();
    }
    if (!next) return chain;
    chain.push_back(next);
  }
}

Matches::Value value_of(const Arg& a, const CLI::Option* opt) {
  Matches::Value v;
  v.is_switch = a.is_switch();
  v.count = opt->count();
  if (!v.is_switch) v.values = opt->results();
  return v;
}

// Checks of every value one level received, in the order the command defines its arguments.
// Words that start with a dash and stand before a "--": the parser takes a negative number there
// as a value, but on r42's command line every such word is an option.
std::set<std::string> dashed_words(const std::vector<std::string>& args) {
  std::set<std::string> out;
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].size() > 1 && args[i][0] == '-') out.insert(args[i]);
  }
  return out;
}

void check_level(const Built& level, const std::set<std::string>& dashed) {
  for (const auto& [arg, opt] : level.options) {
    const Arg& a = *arg;
    if (!a.multiple && opt->count() > 1) {
      throw Usage{level.node, "the argument '" + display(a) + "' cannot be used multiple times"};
    }
    for (const auto& v : opt->results()) {
      if (a.is_switch()) break;
      if (a.positional() && dashed.contains(v)) {
        throw Usage{level.node, "unexpected argument '" + v + "' found"};
      }
      if (!base::utf8::valid(v)) {
        throw Usage{level.node,
                    "invalid UTF-8 was detected in the value '" + base::utf8::lossy(v) + "' of '" + display(a) + "'"};
      }
      if (!a.possible_values.empty() &&
          std::find(a.possible_values.begin(), a.possible_values.end(), v) == a.possible_values.end()) {
        std::string list;
        for (const auto& p : a.possible_values) list += (list.empty() ? "" : ", ") + p;
        throw Usage{level.node,
                    "invalid value '" + v + "' for '" + display(a) + "'\n  [possible values: " + list + "]"};
      }
      if (a.check) {
        if (auto reason = a.check(v)) {
          throw Usage{level.node, "invalid value '" + v + "' for '" + display(a) + "': " + *reason};
        }
      }
    }
    if (a.required && opt->count() == 0) {
      throw Usage{level.node, "the following required argument was not provided: " + display(a)};
    }
  }
}

// The matches of the chain, the global arguments holding the deepest value at every level.
Matches collect(const std::vector<const Built*>& chain) {
  std::map<std::string, Matches::Value, std::less<>> globals;
  for (const Built* level : chain) {
    for (const auto& [arg, opt] : level->options) {
      if (!arg->global) continue;
      auto v = value_of(*arg, opt);
      auto [it, fresh] = globals.try_emplace(arg->id, v);
      if (!fresh && v.count > 0) {
        if (v.is_switch) {
          it->second.count += v.count;
        } else {
          it->second = v;
        }
      }
    }
  }
  Matches result;
  for (std::size_t i = chain.size(); i-- > 0;) {
    Matches level;
    for (const auto& [arg, opt] : chain[i]->options) {
      if (arg->global) {
        level.set(arg->id, globals.at(arg->id));
      } else {
        level.set(arg->id, value_of(*arg, opt));
      }
    }
    if (i + 1 < chain.size()) level.set_subcommand(chain[i + 1]->node->name, std::move(result));
    result = std::move(level);
  }
  return result;
}

bool given(const Matches& m, const std::string& id) { return m.count(id) > 0; }

std::string join_quoted(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += "'" + items[i] + "'";
  }
  return out;
}

void check_groups(const Node& node, const Matches& m) {
  for (const auto& g : node.def->groups) {
    const Arg* first = nullptr;
    for (const auto& id : g.members) {
      const Arg& a = arg_of(node, id);
      if (!given(m, id)) continue;
      if (first) {
        throw Usage{&node, "the argument '" + display(*first) + "' cannot be used with '" + display(a) + "'"};
      }
      first = &a;
    }
    if (g.required && !first) {
      throw Usage{&node, "the following required argument was not provided: " + group_display(node, g)};
    }
  }
}

void check_relations(const Built& level, const Matches& m) {
  check_groups(*level.node, m);
  auto arg_named = [&level](const std::string& id) -> const Arg& {
    for (const auto& [arg, opt] : level.options) {
      if (arg->id == id) return *arg;
    }
    base::panic("the command line defines no argument `" + id + "`");
  };
  for (const auto& [arg, opt] : level.options) {
    if (!given(m, arg->id)) continue;
    for (const auto& other : arg->conflicts_with) {
      if (given(m, other)) {
        throw Usage{level.node,
                    "the argument '" + display(*arg) + "' cannot be used with '" + display(arg_named(other)) + "'"};
      }
    }
    std::vector<std::string> missing;
    for (const auto& other : arg->requires_all) {
      if (!given(m, other)) missing.push_back(display(arg_named(other)));
    }
    if (!missing.empty()) {
      throw Usage{level.node, "the argument '" + display(*arg) + "' requires " + join_quoted(missing)};
    }
  }
}

const Node* find_sub(const Node& node, const std::string& name) {
  for (const auto& sub : node.subs) {
    if (sub.name == name) return &sub;
    const auto& aliases = sub.def->aliases;
    if (std::find(aliases.begin(), aliases.end(), name) != aliases.end()) return &sub;
  }
  return nullptr;
}

// What `help <names...>` asks for.
Exit help_command_exit(const Built& help) {
  const Node* target = help.node->parent;
  for (const auto& [arg, opt] : help.options) {
    for (const auto& name : opt->results()) {
      const Node* next = find_sub(*target, name);
      if (!next) {
        return Exit{2, "", error_layout(*help.node, "unrecognized subcommand '" + name + "'")};
      }
      target = next;
    }
  }
  return Exit{0, help_text(*target, true), ""};
}

// The deepest command that the parser entered, for the help and usage of an error.
const Node* deepest(const Built& root) { return chosen(root).back()->node; }

// Arguments that the command they were given to does not take: the first one is named.
Exit extras_exit(const Built& root, const CLI::ExtrasError& e) {
  for (const Built* level : chosen(root)) {
    auto extras = level->app->remaining(false);
    if (!extras.empty())
      return Exit{2, "", error_layout(*level->node, "unexpected argument '" + extras.front() + "' found")};
  }
  return Exit{2, "", error_layout(*deepest(root), e.what())};
}

// The parser's messages, in the words of the rest of r42's command-line errors.
std::string reworded(const CLI::ParseError& e) {
  static const std::regex missing_value(R"(^(\S+): \d+ required (\S*) ?missing$)");
  static const std::regex flag_value(R"(^-*(\S+) was given a disallowed flag override$)");
  std::string text = e.what();
  std::smatch m;
  if (std::regex_match(text, m, missing_value)) {
    return "a value is required for '" + m[1].str() + " <" + m[2].str() + ">' but none was supplied";
  }
  if (std::regex_match(text, m, flag_value)) return "the argument '--" + m[1].str() + "' takes no value";
  return text;
}

// Usage lines show the program under the name it was started with.
std::string program_name(const Command& root, const std::vector<std::string>& args) {
  if (args.empty()) return root.name;
  auto name = base::utf8::lossy(std::filesystem::path(args.front()).filename().native());
  return name.empty() ? root.name : name;
}

}  // namespace

Exit read_error_exit(const Command& root, const std::vector<std::string>& args, const ReadError& error) {
  Node tree;
  tree.is_root = true;
  resolve(tree, root, program_name(root, args), {}, nullptr);
  return Exit{2, "", error_layout(tree, error.what())};
}

std::variant<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args) {
  const Words words(args.begin() + (args.empty() ? 0 : 1), args.end());
  Node tree;
  tree.is_root = true;
  resolve(tree, root, program_name(root, args), {}, &words);

  CLI::App app("", root.name);
  app.set_help_flag("-h", "Print help");
  app.set_help_all_flag("--help", "Print help");
  const std::string short_version = root.name + " " + root.version;
  const std::string long_version = root.name + " " + root.long_version;
  app.add_flag_callback("-V", [short_version] { throw CLI::CallForVersion(short_version, 0); });
  app.add_flag_callback("--version", [long_version] { throw CLI::CallForVersion(long_version, 0); });
  Built built;
  build(built, tree, app, words);

  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  if (argv.empty()) argv.push_back(root.name.c_str());

  try {
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::CallForVersion& e) {
      return Exit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::CallForAllHelp&) {
      return Exit{0, help_text(*deepest(built), true), ""};
    } catch (const CLI::CallForHelp&) {
      return Exit{0, help_text(*deepest(built), false), ""};
    } catch (const EmptyCommand& e) {
      return Exit{2, "", help_text(*e.node, false)};
    } catch (const CLI::ExtrasError& e) {
      return extras_exit(built, e);
    } catch (const CLI::ParseError& e) {
      return Exit{2, "", error_layout(*deepest(built), reworded(e))};
    }

    auto chain = chosen(built);
    if (chain.back()->node->is_help) return help_command_exit(*chain.back());
    const auto dashed = dashed_words(args);
    for (const Built* level : chain) check_level(*level, dashed);
    Matches matches = collect(chain);

    // Conflicts and requirements between arguments, judged on the values that count.
    const Matches* level_matches = &matches;
    for (const Built* level : chain) {
      check_relations(*level, *level_matches);
      if (const auto* sub = level_matches->subcommand()) level_matches = &sub->second;
    }

    const Node& last = *chain.back()->node;
    if (last.def->subcommand_required) throw Usage{&last, ReadError::missing_subcommand().what()};
    return matches;
  } catch (const Usage& u) {
    return Exit{2, "", error_layout(*u.node, u.message)};
  }
}

}  // namespace r42::cli::cmdline
