// The unit lock: one program drives a unit at a time. Whoever opens a unit (the hidraw node of a real unit,
// the image file of a simulated one) takes an exclusive flock on the descriptor it opened and holds it for
// as long as that descriptor stays open; closing it, or the program ending in any way, lets the unit go. A
// second program is refused at once, never made to wait, and can be told who holds the unit: the kernel
// lists every flock with the PID that took it in /proc/locks.
#pragma once

#include <cstdint>
#include <string>

enum UnitLockResult : int32_t {
    UNIT_LOCK_TAKEN = 0,   // the descriptor now holds the unit
    UNIT_LOCK_IN_USE = 1,  // another open descriptor holds it (another program, or another open in this one)
    UNIT_LOCK_FAILED = 2,  // the lock could not be asked for (errno tells why)
};

// Takes the unit's exclusive lock on fd without waiting. On UNIT_LOCK_IN_USE *holder (may be null) gets the
// PID of the program holding it, 0 when that cannot be had or that program has ended (a child of it holds the
// lock on); it is left alone otherwise.
[[nodiscard]] UnitLockResult UnitLock_take(int fd, int64_t *holder);

// Looks, without taking anything, whether a program holds the lock of the unit at path (a hidraw node or an
// image file; a device path text's "?" part must already be removed). True when one does, with *holder (may
// be null) set to its PID or 0 when the PID cannot be had or names a program that has ended; false when the unit is
// free, or path or the kernel's lock list cannot be read. For listing units: a unit shown free may still be taken the
// next moment, so only UnitLock_take decides who drives it.
bool UnitLock_isHeld(const char *path, int64_t *holder);

// One line of the kernel's lock list ("1: FLOCK  ADVISORY  WRITE 2270 00:1a:1234 0 EOF"): true when it is an
// held flock (not a waiter "->") on the file with device numbers major:minor and inode, with *pid set to the
// PID it shows (may be 0 or -1 for a program outside this PID namespace).
[[nodiscard]] bool UnitLock_parseLine(const char *line, unsigned major, unsigned minor, uint64_t inode, int64_t *pid);

// The refusal of a unit in use: "<name> is in use by another program (PID <holder>)", without the part in
// parentheses when holder is not positive; "<name> is listed twice: this program has it open already" when
// holder is this program. name says what the unit is ("the unit /dev/hidraw3").
std::string UnitLock_inUseText(const std::string &name, int64_t holder);
