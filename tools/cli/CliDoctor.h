// torvane-cli doctor: what a user needs to reach units without root, judged from facts gathered about this PC (the
// udev rule installed, the session's seat, the units' nodes). One line per check, each saying what to do when it
// fails. The judging is apart from the gathering, so that every case can be shown without the PC being in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Environment variable that names a folder standing in for "/" where doctor reads the system's own files (the udev
// rule folders and /run/systemd), so that tests give it a PC of their own; unset: "/".
inline constexpr char kDoctorRootVariable[] = "TORVANE_DOCTOR_ROOT";

// The group whose members may open the units' nodes when a rule of the group-based alternative is installed.
inline constexpr char kDoctorGroup[] = "plugdev";

// A copy of the rule file in one of udev's rule folders.
struct DoctorRuleCopy {
    std::string path;      // where it is, as shown to the user (without the stand-in root)
    bool regular = true;   // a regular file; false: something else (a link to /dev/null masks the rule)
    bool readable = true;  // its text could be read (at most 64 KiB)
    std::string text;
};

// A unit's node (a hidraw node, or a virtual unit's image file).
struct DoctorNode {
    std::string node;
    bool exists = true;
    uint32_t mode = 0;  // st_mode
    std::string owner;  // user and group names (numbers when they have none)
    std::string group;
    bool openable = false;  // this user may open it for reading and writing
};

struct DoctorFacts {
    std::vector<DoctorRuleCopy> rules;  // the copies of the rule file in udev's folders, the one udev takes first
    std::string shippedRule;            // this build's rule
    bool logind = false;                // logind keeps seats (/run/systemd/seats is a folder)
    std::string seat;                   // XDG_SEAT of the session; empty: no seat (an SSH or service session)
    std::string session;                // XDG_SESSION_ID
    bool seatKnown = false;             // logind keeps a state file for the seat
    std::string activeSession;          // ACTIVE= of the seat's state file; empty when it names none
    std::string user;                   // this user's name
    bool inGroup = false;               // this user is a member of kDoctorGroup
    std::vector<DoctorNode> nodes;      // the units found, in the discovery's order
};

enum DoctorStatus : int {
    DOCTOR_OK = 0,    // nothing to do
    DOCTOR_FAIL = 1,  // the user cannot reach units this way: the line says what to do
    DOCTOR_NOTE = 2,  // nothing could be checked (no unit connected); not a failure
};

struct DoctorCheck {
    DoctorStatus status;
    std::string line;  // "udev rule: ..." with what to do; every text from the PC shown escaped
};

// The checks of facts, in order: the udev rule, the seat, then one per unit's node (a note when none is connected).
std::vector<DoctorCheck> CliDoctor_judge(const DoctorFacts &facts);

// The line a check is printed as: "ok    ", "FAIL  " or "note  " and its line.
std::string CliDoctor_shown(const DoctorCheck &check);

// The rule lines of a rule file's text: without comments, blank lines and surrounding blanks, in order. Two texts are
// the same rule when these are equal.
std::vector<std::string> CliDoctor_ruleLines(const std::string &text);

// The group-based alternative of shipped (a rule text): its rules with the seat's TAG+="uaccess" replaced by
// GROUP="plugdev", MODE="0660", under a comment of its own; "" when shipped tags nothing for the seat.
std::string CliDoctor_groupRule(const std::string &shipped);
