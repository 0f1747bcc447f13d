/*
 * Generates shell completion scripts for bash, zsh and fish from the vm subcommand table, so the
 * verbs and their flags follow each verb's name and synopsis. FlagsOf scans a synopsis for flag
 * words, Verbs joins the names, and each shell builder formats them into its script. RunCompletion
 * picks the builder by the shell named in the first argument and prints either the script or a
 * usage error.
 */
#include "cli/commands/completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/strings.hpp"
#include "cli/commands/vm/vm_cli.hpp"

namespace tavro::cli {
namespace {

// These are the top-level words for bash and zsh; the fish script spells out the four commands
// itself, without the help flags.
constexpr const char* kTopWords = "vm completion credentials clone --help --version";

// The flags of a verb, read from its synopsis line, so the completion never drifts from
// what the verb takes: a word of lower-case letters and dashes behind one or two dashes,
// at the start or after a blank, "[" or "|".
std::vector<std::string> FlagsOf(const vm::Subcommand& sub) {
  const std::string_view usage = sub.usage;
  const auto letter = [&](std::size_t i) { return i < usage.size() && usage[i] >= 'a' && usage[i] <= 'z'; };
  std::vector<std::string> flags;
  for (std::size_t i = 0; i < usage.size(); ++i) {
    if (usage[i] != '-') continue;
    // A dash preceded by anything else sits inside a word and starts no flag.
    if (i > 0 && usage[i - 1] != ' ' && usage[i - 1] != '\t' && usage[i - 1] != '\n' && usage[i - 1] != '[' &&
        usage[i - 1] != '|') {
      continue;
    }
    // Example: in "[--force]" i is the first dash and end starts two places on, at 'f'. A dash
    // followed by a digit or an upper-case letter fails the letter test and is skipped.
    std::size_t end = usage.compare(i, 2, "--") == 0 ? i + 2 : i + 1;
    if (!letter(end)) continue;
    while (letter(end) || (end < usage.size() && usage[end] == '-')) ++end;
    std::string flag(usage.substr(i, end - i));
    // A flag that appears twice, for instance in two alternatives, is kept once, in first-seen
    // order.
    if (std::find(flags.begin(), flags.end(), flag) == flags.end()) flags.push_back(std::move(flag));
    // Setting i to end-1 lets the loop's ++i resume right after the flag.
    i = end - 1;
  }
  return flags;
}

std::string Verbs() {
  std::vector<std::string> names;
  for (const auto& sub : vm::Subcommands()) names.push_back(sub.name);
  return base::Join(names, " ");
}

// Doubled braces in the raw string are fmt escapes for literal shell braces; only {top}, {verbs}
// and {cases} are filled in. Beyond the verb, a word starting with a dash completes from the
// verb's flags, and any other word completes from the VM names that `vm list -q` prints.
std::string Bash() {
  std::string cases;
  for (const auto& sub : vm::Subcommands()) {
    cases += fmt::format("      {}) flags=\"{}\" ;;\n", sub.name, base::Join(FlagsOf(sub), " "));
  }
  return fmt::format(R"SH(# bash completion for tavro: source <(tavro completion bash)
_tavro() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}"
  if [ "$COMP_CWORD" -eq 1 ]; then
    COMPREPLY=( $(compgen -W "{top}" -- "$cur") )
    return
  fi
  case "${{COMP_WORDS[1]}}" in
  vm)
    if [ "$COMP_CWORD" -eq 2 ]; then
      COMPREPLY=( $(compgen -W "{verbs}" -- "$cur") )
      return
    fi
    local flags=""
    case "${{COMP_WORDS[2]}}" in
{cases}    esac
    if [[ "$cur" == -* ]]; then
      COMPREPLY=( $(compgen -W "$flags" -- "$cur") )
    else
      COMPREPLY=( $(compgen -W "$("${{COMP_WORDS[0]}}" vm list -q 2>/dev/null)" -- "$cur") )
    fi
    ;;
  completion)
    COMPREPLY=( $(compgen -W "bash zsh fish" -- "$cur") )
    ;;
  esac
}}
complete -F _tavro tavro
)SH",
                     fmt::arg("top", kTopWords), fmt::arg("verbs", Verbs()), fmt::arg("cases", cases));
}

// Unlike bash, the per-verb case runs only for words starting with a dash. Other words complete
// from VM names, split one per line by (f).
std::string Zsh() {
  std::string cases;
  for (const auto& sub : vm::Subcommands()) {
    cases += fmt::format("        {}) compadd -- {} ;;\n", sub.name, base::Join(FlagsOf(sub), " "));
  }
  return fmt::format(R"SH(#compdef tavro
# zsh completion for tavro: source <(tavro completion zsh), after compinit
_tavro() {{
  if (( CURRENT == 2 )); then
    compadd -- {top}
    return
  fi
  case $words[2] in
  vm)
    if (( CURRENT == 3 )); then
      compadd -- {verbs}
      return
    fi
    if [[ $PREFIX == -* ]]; then
      case $words[3] in
{cases}      esac
    else
      compadd -- ${{(f)"$($words[1] vm list -q 2>/dev/null)"}}
    fi
    ;;
  completion)
    compadd -- bash zsh fish
    ;;
  esac
}}
compdef _tavro tavro
)SH",
                     fmt::arg("top", kTopWords), fmt::arg("verbs", Verbs()), fmt::arg("cases", cases));
}

std::string Fish() {
  const std::string verbs = Verbs();
  std::string out =
      "# fish completion for tavro: tavro completion fish | source\n"
      "complete -c tavro -f\n"
      "complete -c tavro -n '__fish_use_subcommand' -a 'vm completion credentials clone'\n";
  // {0} is used twice, so the verbs are offered after "vm" only until one of them has been typed.
  out += fmt::format("complete -c tavro -n '__fish_seen_subcommand_from vm; and not __fish_seen_subcommand_from {0}' "
                     "-a '{0}'\n",
                     verbs);
  out += "complete -c tavro -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'\n";
  for (const auto& sub : vm::Subcommands()) {
    const std::string when = fmt::format("__fish_seen_subcommand_from vm; and __fish_seen_subcommand_from {}", sub.name);
    // list and launch get no VM-name completion; every other verb does.
    if (std::string(sub.name) != "list" && std::string(sub.name) != "launch") {
      out += fmt::format("complete -c tavro -n '{}' -a '(tavro vm list -q 2>/dev/null)'\n", when);
    }
    for (const auto& flag : FlagsOf(sub)) {
      // fish wants the flag without its dashes, with -l for a long flag and -s for a short one, so
      // "--force" becomes -l force.
      const bool longFlag = flag.starts_with("--");
      out += fmt::format("complete -c tavro -n '{}' -{} {}\n", when, longFlag ? "l" : "s",
                         flag.substr(longFlag ? 2 : 1));
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> CompletionScript(const std::string& shell) {
  if (shell == "bash") return Bash();
  if (shell == "zsh") return Zsh();
  if (shell == "fish") return Fish();
  return std::nullopt;
}

int RunCompletion(const std::vector<std::string>& args) {
  // A missing argument and an unknown shell both end as a missing script and take the usage path.
  const auto script = args.empty() ? std::nullopt : CompletionScript(args[0]);
  if (!script) {
    fmt::print(stderr, "tavro completion: name a shell\nUsage: tavro completion bash|zsh|fish\n");
    return vm::kExitUsage;
  }
  fmt::print("{}", *script);
  return vm::kExitOK;
}

}  // namespace tavro::cli
