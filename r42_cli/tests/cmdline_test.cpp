/*
 * Tests the command-line parser on a two-level command tree. root() builds a program with a global
 * option and one subcommand whose five options form one required exclusive group and one optional
 * group. outcome() runs parse on such a tree and reduces its Matches-or-Exit result to a one-line
 * string. The first test drives the group rules through a table of argument lists and checks the
 * usage line of a missing-group error. The second checks that a help template replaces the
 * generated help layout, while errors still carry the generated usage line and the root's version
 * fills its own template.
 */
#include "r42/cli/cmdline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace r42::cli::cmdline {
namespace {

// prog [-g <G>] pick [-a <A>] [-b <B>] [-x <X>] [-y <Y>] [-z <Z>]: {a, b} exactly one, {x, y} at
// most one; z stands in no group.
Command root() {
  Command pick;
  pick.name = "pick";
  pick.about = "Pick one";
  // Each id yields an option whose long name is the id plus "-long" and whose short flag is the
  // id's letter. Its value name is the id upper-cased: for "x", 'x' - 'a' + 'A' gives 'X'.
  for (const char* id : {"a", "b", "x", "y", "z"}) {
    std::string upper(1, static_cast<char>(id[0] - 'a' + 'A'));
    pick.args.push_back(Arg::option(id, std::string(id) + "-long", upper).with_short(id[0]).with_help("Set " + upper));
  }
  // The third field marks a group required: exactly one of a and b must be given, and at most one
  // of x and y.
  pick.groups = {{"one", {"a", "b"}, true}, {"filter", {"x", "y"}, false}};

  Command r;
  r.name = "prog";
  r.version = "1.0";
  // Being global, -g is accepted after the subcommand and shows up in pick's own options list in
  // the help output below.
  r.args.push_back(Arg::option("g", "global", "G").with_short('g').make_global());
  r.subcommands.push_back(pick);
  return r;
}

// "ok" or "exit <status>: <first line of the report>"
std::string outcome(std::vector<std::string> args, const Command& r = root()) {
  // parse expects the program name as the first element, as argv carries it.
  args.insert(args.begin(), "prog");
  auto result = parse(r, args);
  if (std::holds_alternative<Matches>(result)) return "ok";
  const Exit& exit = std::get<Exit>(result);
  // A successful exit such as help writes to out, and an error writes to err. Only the first line
  // is kept, so the expected strings need no usage text.
  const std::string& text = exit.status == 0 ? exit.out : exit.err;
  return "exit " + std::to_string(exit.status) + ": " + text.substr(0, text.find('\n'));
}

TEST(Cmdline, ExclusiveGroupsOptionalAndRequired) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  // The last case gives -y before -x, yet the error names --x-long first.
  for (const auto& c : std::vector<Case>{
           {{"pick", "-a", "1"}, "ok"},
           {{"pick", "-b", "1", "-x", "2", "-z", "3"}, "ok"},
           {{"pick", "-b", "1", "-y", "2"}, "ok"},
           {{"pick", "-z", "3"},
            "exit 2: error: the following required argument was not provided: <--a-long <A>|--b-long <B>>"},
           {{"pick", "-a", "1", "-b", "2"}, "exit 2: error: the argument '--a-long <A>' cannot be used with '--b-long <B>'"},
           {{"pick", "-a", "1", "-y", "2", "-x", "3"},
            "exit 2: error: the argument '--x-long <X>' cannot be used with '--y-long <Y>'"},
       }) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    // joined is streamed only when the check fails, to show which case broke.
    EXPECT_EQ(outcome(c.args), c.expected) << joined;
  }
  // A required group stands in the usage line of errors.
  auto result = parse(root(), {"prog", "pick"});
  // With neither a nor b given, the required group appears in the usage line as an alternation in
  // angle brackets after [OPTIONS].
  EXPECT_NE(std::get<Exit>(result).err.find("Usage: prog pick [OPTIONS] <--a-long <A>|--b-long <B>>\n"),
            std::string::npos);
}

TEST(Cmdline, HelpTemplateReplacesTheStandardLayout) {
  Command r = root();
  // Placeholders in braces are filled from the command; other text, including the escape
  // sequences, is copied as written.
  r.subcommands[0].help_template =
      "{before-help}{name} {version}\n  {about-with-newline}\n  {usage-heading}\n    \x1b[1mprog pick\x1b[0m [OPTIONS]\n"
      "  {all-args}{after-help}";
  // Keeping only -a and dropping the groups leaves an options list short enough to spell out
  // below.
  r.subcommands[0].args.resize(1);
  r.subcommands[0].groups.clear();
  auto result = parse(r, {"prog", "pick", "--help"});
  const Exit& exit = std::get<Exit>(result);
  EXPECT_EQ(exit.status, 0);
  // pick has no version of its own, so "{name} {version}" gives "prog-pick " with a trailing
  // space, and {before-help} and {after-help} expand to nothing.
  EXPECT_EQ(exit.out,
            "prog-pick \n"
            "  Pick one\n"
            "\n"
            "  Usage:\n"
            "    \x1b[1mprog pick\x1b[0m [OPTIONS]\n"
            "  Options:\n"
            "  -a, --a-long <A>  Set A\n"
            "  -g, --global <G>\n"
            "  -h, --help        Print help\n");
  // Errors keep the generated usage line.
  EXPECT_EQ(outcome({"pick", "-q"}, r), "exit 2: error: unexpected argument '-q' found");
  // The root's version fills its own template.
  r.help_template = "{name} {version}|{about-with-newline}";
  // The root has no about text, so {about-with-newline} yields only the newline.
  EXPECT_EQ(std::get<Exit>(parse(r, {"prog", "-h"})).out, "prog 1.0|\n");
}

}  // namespace
}  // namespace r42::cli::cmdline
