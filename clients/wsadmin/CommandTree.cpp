#include "clients/wsadmin/CommandTree.h"

#include <algorithm>
#include <set>
#include <vector>

namespace wsadmin {
namespace {

std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::vector<const CLI::App*> Visible(const CLI::App& app) {
  std::vector<const CLI::App*> out;
  for (const CLI::App* c :
       app.get_subcommands([](const CLI::App* x) { return !x->get_group().empty(); }))
    out.push_back(c);
  return out;
}

std::string Names(const std::vector<const CLI::App*>& commands) {
  std::string out;
  for (const CLI::App* c : commands) out += (out.empty() ? "" : ", ") + c->get_name();
  return out;
}

// An option of app or of one of its parents.
const CLI::Option* FindOption(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* o : app->get_options()) {
      if (!o->get_positional() && o->check_name(name)) return o;
    }
  }
  return nullptr;
}

// Flags expect no value (CLI11 gives them an expected count of 0).
bool TakesValue(const CLI::Option* o) { return o != nullptr && o->get_expected_min() > 0; }

bool HasPositional(const CLI::App* app) {
  for (const CLI::Option* o : app->get_options()) {
    if (o->get_positional()) return true;
  }
  return false;
}

std::string Path(const CLI::App* app) {
  std::string out;
  for (; app != nullptr && app->get_parent() != nullptr; app = app->get_parent())
    out = " " + app->get_name() + out;
  return out;
}

void Walk(const CLI::App& app, std::vector<const CLI::App*>& all) {
  all.push_back(&app);
  for (const CLI::App* c : Visible(app)) Walk(*c, all);
}

}  // namespace

std::string CommandProblem(const CLI::App& app, int argc, const char* const* argv) {
  const CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") break;
    if (word.size() > 1 && word[0] == '-') {
      if (word.find('=') == std::string::npos && TakesValue(FindOption(current, word))) ++i;
      continue;
    }
    const std::vector<const CLI::App*> subs = Visible(*current);
    if (subs.empty()) continue;  // a positional argument
    const CLI::App* next = nullptr;
    for (const CLI::App* c : subs) {
      if (c->check_name(word)) next = c;
    }
    if (next != nullptr) {
      current = next;
      continue;
    }
    if (HasPositional(current)) continue;
    std::string best;
    std::size_t bestDistance = 3;
    for (const CLI::App* c : subs) {
      const std::size_t d = Distance(word, c->get_name());
      const bool prefix = word.size() >= 2 && c->get_name().rfind(word, 0) == 0;
      if (d < bestDistance || (prefix && best.empty())) {
        best = c->get_name();
        bestDistance = prefix ? 0 : d;
      }
    }
    const std::string where = current == &app ? "" : " of" + Path(current);
    return "unknown command \"" + word + "\"" + where +
           (best.empty() ? "" : "; did you mean \"" + best + "\"?") + " (commands: " + Names(subs) +
           ")";
  }
  if (current != &app && current->get_require_subcommand_min() > 0) {
    return Path(current).substr(1) + " needs a command: " + Names(Visible(*current));
  }
  if (current == &app) return "a command is required (commands: " + Names(Visible(app)) + ")";
  return "";
}

std::string BashCompletion(const CLI::App& app) {
  std::vector<const CLI::App*> all;
  Walk(app, all);
  std::set<std::string> valueOptions;
  std::set<std::string> fileOptions;
  std::set<std::string> dirOptions;
  for (const CLI::App* a : all) {
    for (const CLI::Option* o : a->get_options()) {
      if (o->get_positional() || !TakesValue(o)) continue;
      for (const std::string& n : o->get_lnames()) valueOptions.insert("--" + n);
      for (const std::string& n : o->get_snames()) valueOptions.insert("-" + n);
      const std::string& type = o->get_type_name();
      if (type == "FILE") {
        for (const std::string& n : o->get_lnames()) fileOptions.insert("--" + n);
        for (const std::string& n : o->get_snames()) fileOptions.insert("-" + n);
      } else if (type == "DIR") {
        for (const std::string& n : o->get_lnames()) dirOptions.insert("--" + n);
      }
    }
  }
  auto joined = [](const std::set<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
  };
  std::string out =
      "# Bash completion for wsadmin, written by `wsadmin completion bash` from the same\n"
      "# command table as --help. Load it for this shell with\n"
      "#   source <(wsadmin completion bash)\n"
      "# or install it as share/bash-completion/completions/wsadmin.\n"
      "_wsadmin() {\n"
      "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  local path='' i w skip=0 nargs=0 server='' conn=()\n"
      "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      "    w=${COMP_WORDS[i]}\n"
      "    if ((skip)); then skip=0; continue; fi\n"
      "    case \"$w\" in\n"
      "      --url|--user|--password-file|--cacert|--controller)\n"
      "        conn+=(\"$w\" \"${COMP_WORDS[i+1]}\"); skip=1 ;;\n"
      "      " +
      joined(valueOptions) +
      ") skip=1 ;;\n"
      "      -*) ;;\n"
      "      *) if [[ \" $(_wsadmin_commands \"$path\") \" == *\" $w \"* ]]; then path=\"$path "
      "$w\"; nargs=0\n"
      "         else ((nargs++)); [ $nargs -eq 1 ] && server=$w; fi ;;\n"
      "    esac\n"
      "  done\n"
      "  case \"$prev\" in\n";
  if (!fileOptions.empty())
    out += "    " + joined(fileOptions) + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
  if (!dirOptions.empty())
    out += "    " + joined(dirOptions) + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
  out += "    " + joined(valueOptions) + ") return ;;\n  esac\n";
  out += "  local words='' names=''\n  case \"$path\" in\n";
  for (const CLI::App* a : all) {
    std::string words;
    for (const CLI::App* c : Visible(*a)) words += " " + c->get_name();
    std::set<std::string> options;
    for (const CLI::App* p = a; p != nullptr; p = p->get_parent()) {
      for (const CLI::Option* o : p->get_options()) {
        if (o->get_positional()) continue;
        for (const std::string& n : o->get_lnames()) options.insert("--" + n);
      }
      if (p != a) break;  // the command's own options and the globals' when at the top
    }
    for (const std::string& o : options) words += " " + o;
    std::string names;
    std::vector<const CLI::Option*> positionals;
    for (const CLI::Option* o : a->get_options()) {
      if (o->get_positional()) positionals.push_back(o);
    }
    for (std::size_t i = 0; i < positionals.size(); ++i) {
      const std::string& n = positionals[i]->get_name();
      const std::string path = Path(a);
      std::string kind;
      if (n == "SERVER") kind = "servers";
      if (n == "NAME" && path.find(" services") == 0) kind = "services";
      if (n == "NAME" && path.find(" vhost") == 0 && path != " vhost add") kind = "hosts";
      if (n == "FILE") kind = "files";
      if (!kind.empty()) names += " " + std::to_string(i) + ":" + kind;
    }
    out += "    '" + Path(a) + "') words='" + words.substr(words.empty() ? 0 : 1) + "' names='" +
           (names.empty() ? "" : names.substr(1)) + "' ;;\n";
  }
  out +=
      "  esac\n"
      "  local n\n"
      "  for n in $names; do\n"
      "    [ \"${n%%:*}\" = \"$nargs\" ] || continue\n"
      "    case \"${n#*:}\" in\n"
      "      files) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
      "      servers|services) words=\"$words $(wsadmin \"${conn[@]}\" complete-names \"${n#*:}\" "
      "2>/dev/null </dev/null)\" ;;\n"
      "      hosts) words=\"$words $(wsadmin \"${conn[@]}\" complete-names hosts \"$server\" "
      "2>/dev/null </dev/null)\" ;;\n"
      "    esac\n"
      "  done\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}\n"
      "_wsadmin_commands() {\n"
      "  case \"$1\" in\n";
  for (const CLI::App* a : all) {
    std::string words;
    for (const CLI::App* c : Visible(*a)) words += " " + c->get_name();
    if (!words.empty()) out += "    '" + Path(a) + "') echo '" + words.substr(1) + "' ;;\n";
  }
  out +=
      "  esac\n"
      "}\n"
      "complete -F _wsadmin wsadmin\n";
  return out;
}

}  // namespace wsadmin
