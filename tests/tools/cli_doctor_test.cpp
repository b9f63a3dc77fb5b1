// torvane-cli doctor: the checks judged from the facts of a PC (every case of the rule, the seat and the nodes), and
// the built program on a PC of the test's own making (rule folders and logind's seats under a stand-in root, a
// simulated unit as the unit found).
#include "tests/support/ProgramRun.h"
#include "tests/support/ScratchFolder.h"
#include "tools/cli/CliDoctor.h"

#include "UdevRule.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The copy under /etc, which the cases place ahead of the package's copy so that it hides it.
constexpr char kEtcRule[] = "/etc/udev/rules.d/70-torvane.rules";
constexpr char kPackageRule[] = "/usr/lib/udev/rules.d/70-torvane.rules";

// A PC where everything is in order: the package's rule, the active session of seat0, one unit this user may open.
DoctorFacts goodPc() {
    // Each case below starts from this PC and changes one fact, so the statuses it expects differ
    // from all-OK only by what that change causes.
    DoctorFacts facts;
    // The rule checks compare each installed rule's text against shippedRule; here the package's
    // copy holds that same text, so it counts as current.
    facts.shippedRule = UdevRule::kText;
    // Read from the cases: path, then whether it is a regular file, whether it is readable, and
    // its text; the masked case sets both flags false and the unreadable case clears the second.
    facts.rules = {{kPackageRule, true, true, UdevRule::kText}};
    facts.logind = true;
    facts.seat = "seat0";
    facts.session = "3";
    facts.seatKnown = true;
    facts.activeSession = "3";
    facts.user = "anna";
    // Mode S_IFCHR | 0660 with owner root and group plugdev is shown as "crw-rw---- root:plugdev",
    // the text the all-in-order case expects; the last field says the user may open the node.
    facts.nodes = {{"/dev/hidraw3", true, S_IFCHR | 0660, "root", "plugdev", true}};
    return facts;
}

TEST(CliDoctorTest, EachCheckSaysWhatToDo) {
    // Differs from UdevRule::kText, so a rule file holding it is not this version's rule.
    const std::string outdated = "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"0416\", MODE=\"0666\"\n";
    const struct {
        std::string name;
        std::function<void(DoctorFacts *)> change;
        // One status per check in the order CliDoctor_judge returns them, so a PC with one node
        // gives exactly three.
        std::vector<DoctorStatus> statuses;  // rule, seat, then each node
        std::vector<std::string> says;       // in the lines, in this order
    } cases[] = {
        {"all in order",
         [](DoctorFacts *) {},
         {DOCTOR_OK, DOCTOR_OK, DOCTOR_OK},
         {"udev rule: /usr/lib/udev/rules.d/70-torvane.rules is installed and current",
          "seat: this session is on seat0", "unit /dev/hidraw3: crw-rw---- root:plugdev, this user may open it"}},
        {"comments and blanks do not make a rule differ",
         [](DoctorFacts *f) { f->rules[0].text = "# ours\n\n  " + std::string(UdevRule::kText) + "  \n"; },
         {DOCTOR_OK, DOCTOR_OK, DOCTOR_OK},
         {"is installed and current"}},
        {"no rule",
         [](DoctorFacts *f) {
             // With no rule and a node only its owner may open, 0600 is shown as "crw-------" and
             // the node's advice points back to the rule check.
             f->rules.clear();
             f->nodes[0].openable = false;
             f->nodes[0].mode = S_IFCHR | 0600;
         },
         {DOCTOR_FAIL, DOCTOR_OK, DOCTOR_FAIL},
         {"70-torvane.rules is not installed: install the torvane package, or run \"torvane-cli doctor --print-rule | "
          "sudo tee /etc/udev/rules.d/70-torvane.rules\"",
          "sudo udevadm control --reload-rules",
          "unit /dev/hidraw3: crw------- root:plugdev, this user may not open it: install the udev rule (see above)"}},
        {"an older copy hides the current one",
         [&](DoctorFacts *f) {
             // Inserted at the front, so the /etc copy is listed before the package's current
             // copy, and the message says it hides that copy.
             f->rules.insert(f->rules.begin(), {kEtcRule, true, true, outdated});
         },
         {DOCTOR_FAIL, DOCTOR_OK, DOCTOR_OK},
         {"/etc/udev/rules.d/70-torvane.rules is not this version's rule and hides the current one, "
          "/usr/lib/udev/rules.d/70-torvane.rules: remove it with \"sudo rm /etc/udev/rules.d/70-torvane.rules\""}},
        {"an older copy alone",
         [&](DoctorFacts *f) {
             // The outdated copy is the only rule, so the advice is to replace it rather than
             // remove it.
             f->rules = {{kEtcRule, true, true, outdated}};
         },
         {DOCTOR_FAIL, DOCTOR_OK, DOCTOR_OK},
         {"is not this version's rule: replace it with \"torvane-cli doctor --print-rule | sudo tee "
          "/etc/udev/rules.d/70-torvane.rules\""}},
        {"masked",
         [](DoctorFacts *f) {
             // Not a regular file and not readable, with empty text: the case the message
             // describes as masked.
             f->rules.insert(f->rules.begin(), {kEtcRule, false, false, ""});
         },
         {DOCTOR_FAIL, DOCTOR_OK, DOCTOR_OK},
         {"/etc/udev/rules.d/70-torvane.rules is no regular file (a link to /dev/null masks the rule)"}},
        {"unreadable",
         [](DoctorFacts *f) { f->rules[0].readable = false; },
         {DOCTOR_FAIL, DOCTOR_OK, DOCTOR_OK},
         {"cannot be read"}},
        {"rule current but not applied yet",
         [](DoctorFacts *f) { f->nodes[0].openable = false; },
         {DOCTOR_OK, DOCTOR_OK, DOCTOR_FAIL},
         {"this user may not open it: plug it in again, or run \"sudo udevadm trigger\""}},
        {"SSH session, not in the group",
         [](DoctorFacts *f) {
             // An empty seat stands for a session with no seat, so the rule's uaccess grants
             // nothing and the advice turns to the group rule and group membership.
             f->seat.clear();
             f->nodes[0].openable = false;
         },
         {DOCTOR_OK, DOCTOR_FAIL, DOCTOR_FAIL},
         {"seat: this session has no seat (an SSH or service session), so the rule's uaccess gives it nothing",
          "torvane-cli doctor --print-group-rule | sudo tee /etc/udev/rules.d/71-torvane-group.rules",
          "\"sudo usermod -aG plugdev anna\" (then log in again)", "this user may not open it: see the seat above"}},
        {"SSH session in the group without the rule for it",
         [](DoctorFacts *f) {
             // In the group but with no node to prove access, the seat check still fails and the
             // node check becomes a note that none is connected.
             f->seat.clear();
             f->inGroup = true;
             f->nodes.clear();
         },
         {DOCTOR_OK, DOCTOR_FAIL, DOCTOR_NOTE},
         {"--print-group-rule", "units: none connected"}},
        {"SSH session that reaches the units through the group",
         [](DoctorFacts *f) {
             // The node stays openable and the user is in the group, so the seat check passes
             // although there is no seat.
             f->seat.clear();
             f->inGroup = true;
         },
         {DOCTOR_OK, DOCTOR_OK, DOCTOR_OK},
         {"this user may open every unit found all the same"}},
        {"not the active session",
         [](DoctorFacts *f) { f->nodes[0].openable = false, f->activeSession = "7"; },
         {DOCTOR_OK, DOCTOR_FAIL, DOCTOR_FAIL},
         {"this session is not the active one on seat0"}},
        {"a seat logind does not know",
         [](DoctorFacts *f) { f->nodes[0].openable = false, f->seatKnown = false; },
         {DOCTOR_OK, DOCTOR_FAIL, DOCTOR_FAIL},
         {"logind knows no seat seat0"}},
        {"no logind",
         [](DoctorFacts *f) {
             f->logind = false;
             f->nodes[0].openable = false;
         },
         {DOCTOR_OK, DOCTOR_FAIL, DOCTOR_FAIL},
         {"this PC keeps no seats (no /run/systemd/seats)"}},
        {"texts from the PC are shown escaped",
         [](DoctorFacts *f) {
             // Escape and bell bytes in PC texts must come out as \x1b and \x07, as the checks at
             // the end of the loop require.
             f->nodes[0].node = "/dev/hid\x1b[2Jraw3";
             f->seat = "seat\x07";
             // The session is made active so the seat check passes and only the escaping is
             // tested.
             f->activeSession = f->session;
         },
         {DOCTOR_OK, DOCTOR_OK, DOCTOR_OK},
         {"seat: this session is on seat\\x07", "unit /dev/hid\\x1b[2Jraw3"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DoctorFacts facts = goodPc();
        c.change(&facts);
        // Judging and showing are separate calls; the test joins each shown check with a newline
        // to search the whole output.
        const std::vector<DoctorCheck> checks = CliDoctor_judge(facts);
        std::vector<DoctorStatus> statuses;
        std::string shown;
        for (const DoctorCheck &check : checks) {
            statuses.push_back(check.status);
            shown += CliDoctor_shown(check) + "\n";
        }
        EXPECT_EQ(statuses, c.statuses) << shown;
        // Each expected phrase is searched from where the last one was found, so the phrases must
        // appear in the listed order.
        size_t at = 0;
        for (const std::string &words : c.says) {
            at = shown.find(words, at);
            EXPECT_NE(at, std::string::npos) << words << "\n" << shown;
            // After a miss the search starts again from the beginning, so the remaining phrases
            // are still checked.
            at = at == std::string::npos ? 0 : at;
        }
        // No raw escape or bell byte may reach the output in any case, not only in the escaping
        // one.
        EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
        EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    }
}

// The group rule is the shipped rule with the seat's tag given to the group; it still matches only the unit.
TEST(CliDoctorTest, GroupRuleIsTheShippedRuleForTheGroup) {
    // Both rules are split into lines with the same helper, so the comparison is line by line.
    const std::vector<std::string> shipped = CliDoctor_ruleLines(UdevRule::kText);
    const std::vector<std::string> group = CliDoctor_ruleLines(CliDoctor_groupRule(UdevRule::kText));
    ASSERT_EQ(group.size(), shipped.size());
    for (size_t i = 0; i < group.size(); ++i) {
        EXPECT_EQ(group[i].find("uaccess"), std::string::npos) << group[i];
        EXPECT_NE(group[i].find("GROUP=\"plugdev\", MODE=\"0660\""), std::string::npos) << group[i];
        // Each group line keeps the shipped line's matching part up to TAG+= and replaces the rest
        // with GROUP and MODE.
        EXPECT_EQ(group[i].substr(0, group[i].find("GROUP=")), shipped[i].substr(0, shipped[i].find("TAG+=")));
    }
    // A rule with no seat tag yields an empty group rule.
    EXPECT_EQ(CliDoctor_groupRule("# a rule with no seat tag\nSUBSYSTEM==\"hidraw\", MODE=\"0600\"\n"), "");
}

// The built program on a made-up PC: what it finds there and its exit code, and --print-rule gives the rule that makes
// the rule check pass.
TEST(CliDoctorTest, ProgramReadsThePcItIsGiven) {
    const fs::path folder = ScratchFolder_make("doctor");
    ASSERT_FALSE(folder.empty());
    const fs::path root = folder / "root";
    fs::create_directories(root / "etc/udev/rules.d");
    fs::create_directories(root / "usr/lib/udev/rules.d");
    fs::create_directories(root / "run/systemd/seats");
    // ACTIVE=5 matches XDG_SESSION_ID=5 given to the program, so on seat0 this session is the
    // active one.
    std::ofstream(root / "run/systemd/seats/seat0")
        << "# This is private data. Do not parse.\nACTIVE=5\nACTIVE_UID=0\n";
    std::ofstream(folder / "unit.img", std::ios::binary) << std::string(1 << 20, '\xFF');
    const auto doctor = [&](const std::string &arguments, const std::string &seat) {
        return ProgramRun_run("/usr/bin/env",
                              "TORVANE_DOCTOR_ROOT='" + root.string() + "' TORVANE_VIRTUAL_UNIT='" +
                                  (folder / "unit.img").string() + "' XDG_SEAT=" + seat +
                                  " XDG_SESSION_ID=5 '" TORVANE_CLI_PATH "' doctor " + arguments,
                              folder);
    };
    // The printed rule is kept and later installed as the package's copy.
    const ProgramRun rule = doctor("--print-rule", "seat0");
    ASSERT_EQ(rule.exitCode, 0);
    EXPECT_EQ(rule.out, UdevRule::kText);

    // No rule is installed yet, so the run exits 1 while the seat check still passes.
    const ProgramRun missing = doctor("", "seat0");
    EXPECT_EQ(missing.exitCode, 1) << missing.out;
    EXPECT_NE(missing.out.find("FAIL  udev rule: 70-torvane.rules is not installed"), std::string::npos) << missing.out;
    EXPECT_NE(missing.out.find("ok    seat: this session is on seat0"), std::string::npos) << missing.out;
    // The unit is an image file, so its mode text begins with "-rw" rather than "c".
    EXPECT_NE(missing.out.find("unit " + (folder / "unit.img").string() + ": -rw"), std::string::npos) << missing.out;

    // Installing the printed text makes the rule check pass and the exit code 0.
    std::ofstream(root / "usr/lib/udev/rules.d/70-torvane.rules") << rule.out;
    const ProgramRun good = doctor("", "seat0");
    EXPECT_EQ(good.exitCode, 0) << good.out;
    EXPECT_NE(good.out.find("ok    udev rule: /usr/lib/udev/rules.d/70-torvane.rules is installed and current"),
              std::string::npos)
        << good.out;

    // A differing /etc copy next to the current package copy must be reported as hiding it.
    std::ofstream(root / "etc/udev/rules.d/70-torvane.rules") << "SUBSYSTEM==\"hidraw\", MODE=\"0666\"\n";
    const ProgramRun hidden = doctor("", "seat1");
    EXPECT_EQ(hidden.exitCode, 1) << hidden.out;
    EXPECT_NE(hidden.out.find("/etc/udev/rules.d/70-torvane.rules is not this version's rule and hides the current"),
              std::string::npos)
        << hidden.out;
    fs::remove_all(folder);
}

}  // namespace
