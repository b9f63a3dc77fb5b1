// torvane-cli doctor: gathers what this PC offers a user who reaches units without root, and prints the checks.
#include "tools/cli/CliCommands.h"
#include "tools/cli/CliDoctor.h"

#include "common_k27/KV_Usb.h"
#include "platform/UsbDiscovery.h"

#include "UdevRule.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Folders udev reads its rules from, in the order a file of the same name in one hides the later ones.
constexpr const char *kRuleFolders[] = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};

// Longest rule or seat file read; a longer one is not what it should be.
constexpr size_t kMaxFileBytes = 64 * 1024;

// The text of the regular file at path, at most kMaxFileBytes; false when it cannot be read or is longer.
bool readSmallFile(const std::string &path, std::string *text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    text->clear();
    char buffer[4096];
    while (read) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            read = got == 0;
            break;
        }
        text->append(buffer, size_t(got));
        read = text->size() <= kMaxFileBytes;
    }
    ::close(fd);
    return read;
}

// The copies of the rule file in udev's folders under root; a folder that is the same as an earlier one (/lib as a
// link to /usr/lib) is left out.
std::vector<DoctorRuleCopy> findRules(const std::string &root) {
    std::vector<DoctorRuleCopy> copies;
    std::vector<std::pair<dev_t, ino_t>> folders;
    for (const char *folder : kRuleFolders) {
        struct stat folderInfo {};
        if (::stat((root + folder).c_str(), &folderInfo) != 0) {
            continue;
        }
        bool seen = false;
        for (const auto &[device, inode] : folders) {
            seen = seen || (device == folderInfo.st_dev && inode == folderInfo.st_ino);
        }
        if (seen) {
            continue;
        }
        folders.push_back({folderInfo.st_dev, folderInfo.st_ino});
        const std::string shownPath = std::string(folder) + "/" + UdevRule::kFileName;
        const std::string path = root + shownPath;
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0) {
            continue;
        }
        DoctorRuleCopy copy;
        copy.path = shownPath;
        struct stat target {};
        copy.regular = ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
        copy.readable = copy.regular && readSmallFile(path, &copy.text);
        copies.push_back(copy);
    }
    return copies;
}

std::string userName(uid_t uid) {
    const passwd *entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
    const group *entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// True when the session's groups hold the group named name.
bool inGroup(const char *name) {
    const group *entry = ::getgrnam(name);
    if (entry == nullptr) {
        return false;
    }
    const gid_t wanted = entry->gr_gid;
    if (::getegid() == wanted) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(size_t(std::max(count, 0)));
    const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
    for (int i = 0; i < got; ++i) {
        if (groups[size_t(i)] == wanted) {
            return true;
        }
    }
    return false;
}

// The session's seat as logind shows it: the seat's state file names its active session.
void findSeat(const std::string &root, DoctorFacts *facts) {
    struct stat seats {};
    facts->logind = ::stat((root + "/run/systemd/seats").c_str(), &seats) == 0 && S_ISDIR(seats.st_mode);
    const char *seat = std::getenv("XDG_SEAT");
    const char *session = std::getenv("XDG_SESSION_ID");
    facts->seat = seat != nullptr ? seat : "";
    facts->session = session != nullptr ? session : "";
    // A seat's name is a file name of that folder ("seat0"); anything else is not looked for.
    if (!facts->logind || facts->seat.empty() ||
        facts->seat.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
            std::string::npos) {
        return;
    }
    std::string state;
    facts->seatKnown = readSmallFile(root + "/run/systemd/seats/" + facts->seat, &state);
    // "ACTIVE=<session id>" on a line of its own.
    const std::string text = "\n" + state;
    const size_t key = text.find("\nACTIVE=");
    if (key != std::string::npos) {
        const size_t start = key + 8;
        facts->activeSession = text.substr(start, text.find('\n', start) - start);
    }
}

// The nodes of the units the discovery lists now.
std::vector<DoctorNode> findNodes() {
    std::vector<UnitPort> ports;
    UsbDiscovery_listPorts(&ports);
    std::vector<DoctorNode> nodes;
    for (const UnitPort &port : ports) {
        if (!KV_Usb_isUnitPath(port.path.c_str())) {
            continue;
        }
        DoctorNode node;
        node.node = port.node;
        struct stat info {};
        node.exists = ::stat(port.node.c_str(), &info) == 0;
        if (node.exists) {
            node.mode = info.st_mode;
            node.owner = userName(info.st_uid);
            node.group = groupName(info.st_gid);
            // The node's access control list counts too (the rule's uaccess adds this user to it).
            node.openable = ::faccessat(AT_FDCWD, port.node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
        }
        nodes.push_back(node);
    }
    return nodes;
}

int runDoctor() {
    const char *root = std::getenv(kDoctorRootVariable);
    DoctorFacts facts;
    facts.shippedRule = UdevRule::kText;
    facts.rules = findRules(root != nullptr ? root : "");
    findSeat(root != nullptr ? root : "", &facts);
    facts.user = userName(::geteuid());
    facts.inGroup = inGroup(kDoctorGroup);
    facts.nodes = findNodes();
    bool passed = true;
    for (const DoctorCheck &check : CliDoctor_judge(facts)) {
        printf("%s\n", CliDoctor_shown(check).c_str());
        passed = passed && check.status != DOCTOR_FAIL;
    }
    fflush(stdout);
    return passed ? kCliExitSucceeded : kCliExitFailed;
}

}  // namespace

void CliDoctor_register(CLI::App &app, CliContext &context) {
    auto printRule = std::make_shared<bool>(false);
    auto printGroupRule = std::make_shared<bool>(false);
    CLI::App *command = app.add_subcommand(
        "doctor", "Check what this user needs to reach units without root, and say what to do");
    CLI::Option *rule = command->add_flag("--print-rule", *printRule,
                                          "Print this version's udev rule and do nothing else");
    command
        ->add_flag("--print-group-rule", *printGroupRule,
                   "Print the udev rule that gives the units to the group plugdev, for sessions without a seat")
        ->excludes(rule);
    command->footer(
        "One line per check: the udev rule, the session's seat, the node of each unit connected. Exit code "
        "0 when no check failed.");
    command->callback([printRule, printGroupRule, &context] {
        if (*printRule || *printGroupRule) {
            fputs(*printRule ? UdevRule::kText : CliDoctor_groupRule(UdevRule::kText).c_str(), stdout);
            context.exitCode = kCliExitSucceeded;
            return;
        }
        context.exitCode = runDoctor();
    });
}
