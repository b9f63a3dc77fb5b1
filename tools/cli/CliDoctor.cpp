/*
 * Turns the facts gathered about udev rules, the login seat and the connected unit nodes into
 * doctor's lines. Each line is a verdict: ok, FAIL or note. judgeRule looks at the rule copy udev
 * takes first and compares rules by CliDoctor_ruleLines, so comments and spacing do not count.
 * judgeSeat weighs logind's seat and the active session. CliDoctor_judge always puts the rule
 * check first and the seat check second, then one line per node, and each node's advice reads
 * those first two results. CliDoctor_groupRule derives the group-based rule from the shipped one.
 */
#include "tools/cli/CliDoctor.h"

#include "common_k27/ShownText.h"

#include "UdevRule.h"

#include <sys/stat.h>

namespace {

// Ends every fix that touches a rule file, because udev applies a changed rule only after a
// reload, a trigger or a replug.
constexpr char kReload[] =
    "run \"sudo udevadm control --reload-rules\" and \"sudo udevadm trigger\", and plug the unit in again";

// "crw-rw----" for a mode.
std::string modeText(uint32_t mode) {
    // The first letter is the file type: c for a character device, - for a regular file, d for a
    // folder, ? for anything else.
    std::string text = S_ISCHR(mode) ? "c" : S_ISREG(mode) ? "-" : S_ISDIR(mode) ? "d" : "?";
    const char letters[] = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) {
        // Bit 0 tests 0400 (owner read) and bit 8 tests 0001; a character device with 0660 gives
        // "crw-rw----".
        text += (mode & (0400u >> bit)) != 0 ? letters[bit] : '-';
    }
    return text;
}

// The rule check: the copy udev takes first must be this build's rule.
DoctorCheck judgeRule(const DoctorFacts &facts) {
    const std::string installCommand = std::string("torvane-cli doctor --print-rule | sudo tee ") +
                                       UdevRule::kInstallFolder + "/" + UdevRule::kFileName;
    // No copy of the rule was found in any folder udev reads.
    if (facts.rules.empty()) {
        return {DOCTOR_FAIL, std::string("udev rule: ") + UdevRule::kFileName +
                                 " is not installed: install the torvane package, or run \"" + installCommand +
                                 "\"; then " + kReload};
    }
    const DoctorRuleCopy &rule = facts.rules.front();
    const std::string path = ShownText_escaped(rule.path);
    // Anything but a regular file, such as a link to /dev/null, is refused before its text is
    // read.
    if (!rule.regular) {
        return {DOCTOR_FAIL, "udev rule: " + path +
                                 " is no regular file (a link to /dev/null masks the rule): remove it with \"sudo "
                                 "rm " +
                                 path + "\"; then " + kReload};
    }
    if (!rule.readable) {
        return {DOCTOR_FAIL, "udev rule: " + path +
                                 " cannot be read: replace it with \"torvane-cli doctor "
                                 "--print-rule | sudo tee " +
                                 path + "\"; then " + kReload};
    }
    // Compared line by line after trimming, so blank lines, comments, indentation and CR line ends
    // never make a copy look outdated.
    const std::vector<std::string> shipped = CliDoctor_ruleLines(facts.shippedRule);
    if (CliDoctor_ruleLines(rule.text) == shipped) {
        return {DOCTOR_OK, "udev rule: " + path + " is installed and current"};
    }
    // An older copy in a folder udev reads first hides a current one behind it: removing it is enough.
    for (size_t i = 1; i < facts.rules.size(); ++i) {
        if (facts.rules[i].regular && facts.rules[i].readable && CliDoctor_ruleLines(facts.rules[i].text) == shipped) {
            return {DOCTOR_FAIL, "udev rule: " + path + " is not this version's rule and hides the current one, " +
                                     ShownText_escaped(facts.rules[i].path) + ": remove it with \"sudo rm " + path +
                                     "\"; then " + kReload};
        }
    }
    return {DOCTOR_FAIL, "udev rule: " + path +
                             " is not this version's rule: replace it with \"torvane-cli doctor "
                             "--print-rule | sudo tee " +
                             path + "\"; then " + kReload};
}

// With no nodes at all this is false, so a seat problem still fails when no unit is connected to
// prove otherwise.
bool everyNodeOpenable(const DoctorFacts &facts) {
    for (const DoctorNode &node : facts.nodes) {
        if (!node.openable) {
            return false;
        }
    }
    return !facts.nodes.empty();
}

// What a session without a seat does instead: the group-based rule, and the user in the group.
std::string groupAlternative(const DoctorFacts &facts) {
    std::string text = std::string("give the units to the group ") + kDoctorGroup +
                       " instead: run \"torvane-cli doctor --print-group-rule | sudo tee " + UdevRule::kInstallFolder +
                       "/71-torvane-group.rules\"";
    // The usermod step is added only when the user is not yet in the group; USER stands in when
    // the user name is unknown.
    if (!facts.inGroup) {
        text += std::string(" and \"sudo usermod -aG ") + kDoctorGroup + " " +
                ShownText_escaped(facts.user.empty() ? "USER" : facts.user) + "\" (then log in again)";
    }
    return text + "; then " + kReload;
}

// The seat check: the rule's uaccess gives the units to the active session of a seat, and to nobody else.
DoctorCheck judgeSeat(const DoctorFacts &facts) {
    std::string problem;
    // The problems are tried in order (no logind, no seat, unknown seat, inactive session), and
    // only the first that applies is named.
    if (!facts.logind) {
        problem = "this PC keeps no seats (no /run/systemd/seats), so the rule's uaccess gives the units to nobody";
    } else if (facts.seat.empty()) {
        problem = "this session has no seat (an SSH or service session), so the rule's uaccess gives it nothing";
    } else if (!facts.seatKnown) {
        problem = "logind knows no seat " + ShownText_escaped(facts.seat) +
                  " (XDG_SEAT), so the rule's uaccess gives "
                  "this session nothing";
    } else if (facts.activeSession != facts.session) {
        problem = "this session is not the active one on " + ShownText_escaped(facts.seat) +
                  ", and the rule's uaccess follows the active session";
    } else {
        return {DOCTOR_OK, "seat: this session is on " + ShownText_escaped(facts.seat) +
                               ": the rule's uaccess gives it the units"};
    }
    // A seat problem counts as ok when every connected node opens anyway, for instance through the
    // group rule.
    if (everyNodeOpenable(facts)) {
        return {DOCTOR_OK, "seat: " + problem + "; this user may open every unit found all the same"};
    }
    return {DOCTOR_FAIL, "seat: " + problem + ": switch to a session at the PC, or " + groupAlternative(facts)};
}

}  // namespace

// Splits at '\n' and trims spaces, tabs and CR from both ends of each line, then drops empty lines
// and lines starting with '#'. Because the loop runs while at <= size, a last line without '\n' is
// kept: "a\nb" gives "a" then "b". "a\n" gives only "a", since the empty tail is dropped.
std::vector<std::string> CliDoctor_ruleLines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end;
        std::string line = text.substr(at, end - at);
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (!line.empty() && line[0] != '#') {
            lines.push_back(line);
        }
        at = end + 1;
    }
    return lines;
}

std::vector<DoctorCheck> CliDoctor_judge(const DoctorFacts &facts) {
    // Index 0 is the rule check and index 1 the seat check; the advice for each node below relies
    // on this order.
    std::vector<DoctorCheck> checks{judgeRule(facts), judgeSeat(facts)};
    if (facts.nodes.empty()) {
        checks.push_back({DOCTOR_NOTE, "units: none connected: plug one in and run doctor again to check its node"});
    }
    for (const DoctorNode &node : facts.nodes) {
        const std::string name = ShownText_escaped(node.node);
        // A node that vanished between listing and inspection has no mode or owner to show.
        if (!node.exists) {
            checks.push_back({DOCTOR_FAIL, "unit " + name + ": gone while it was looked at: plug it in again"});
            continue;
        }
        const std::string shown = "unit " + name + ": " + modeText(node.mode) + " " + ShownText_escaped(node.owner) +
                                  ":" + ShownText_escaped(node.group);
        if (node.openable) {
            checks.push_back({DOCTOR_OK, shown + ", this user may open it"});
            continue;
        }
        // What to do follows from the checks above: the rule first, then the seat, else udev has not applied it.
        const std::string advice = checks[0].status == DOCTOR_FAIL   ? "install the udev rule (see above)"
                                   : checks[1].status == DOCTOR_FAIL ? "see the seat above"
                                                                     : "plug it in again, or run \"sudo udevadm "
                                                                       "trigger\", so that udev applies the rule";
        // The advice names the earliest failing check, because a missing rule makes the seat
        // question moot.
        checks.push_back({DOCTOR_FAIL, shown + ", this user may not open it: " + advice});
    }
    return checks;
}

std::string CliDoctor_shown(const DoctorCheck &check) {
    // Each mark is padded to six characters so that the check texts line up in a column.
    const char *mark = check.status == DOCTOR_OK ? "ok    " : check.status == DOCTOR_FAIL ? "FAIL  " : "note  ";
    return mark + check.line;
}

std::string CliDoctor_groupRule(const std::string &shipped) {
    // Only rule lines that carry the uaccess tag are kept, each with that tag replaced by a group
    // and mode 0660. sizeof - 1 leaves out the array's terminating null.
    constexpr char kSeatTag[] = "TAG+=\"uaccess\"";
    std::string rules;
    for (std::string line : CliDoctor_ruleLines(shipped)) {
        const size_t tag = line.find(kSeatTag);
        if (tag != std::string::npos) {
            line.replace(tag, sizeof kSeatTag - 1, std::string("GROUP=\"") + kDoctorGroup + "\", MODE=\"0660\"");
            rules += line + "\n";
        }
    }
    // A shipped rule with no uaccess line gives an empty result without the header.
    if (rules.empty()) {
        return rules;
    }
    return std::string("# Torvane: lets the members of the group ") + kDoctorGroup +
           " open the K27 unit's HID interface (USB 0416:b500),\n# for sessions without a seat (SSH, services).\n" +
           rules;
}
