// The KEY=VALUE arguments of torvane-cli configure: which keys exist, the kind and range of their values, and
// applying them to the settings as the settings dialog's edits would (SettingsEdit). Every text of a message
// that comes from the command line is shown escaped (ShownText_escaped).
#pragma once

#include "settings/SettingsEdit.h"

#include <string>
#include <vector>

// The keys and their values, for configure --help.
extern const char kConfigureKeysHelp[];

// The operators carrier= takes, for configure --help: "Carriers (carrier=NAME or N):" and a line "  N  NAME" for each,
// in the list's order, names in UTF-8.
std::string ConfigureKeys_carriersHelp();

// What makes argument unusable on any unit (a usage error, without the program's name), or "" when it may be
// applied: the KEY=VALUE form, a known key, a value of the key's kind and range, no control character in a
// network text, and no password (it comes from a file). What depends on the unit is checked by
// ConfigureKeys_apply.
std::string ConfigureKeys_usageProblem(const std::string &argument);

// Applies arguments, each of which passed ConfigureKeys_usageProblem, in order to *edit: the settings first,
// then the network keys (the operator before the texts). *networkGiven tells whether a network key was among
// them. False with *refusal set (one line starting "torvane-cli: ") when this unit refuses one: a setting it
// does not have, a band it does not have, network keys without network settings, texts of an operator's
// fixed APN, user or password, or stored network texts that are not the operator's without carrier=.
bool ConfigureKeys_apply(const std::vector<std::string> &arguments, SettingsEdit *edit, bool *networkGiven,
                         std::string *refusal);

// Why SettingsEdit_store refused a network text (result NETWORK_APN_TOO_LONG..NETWORK_PORT_TOO_LONG): the
// field cannot hold a character of it, or its GBK length against the field's; "" for another result.
std::string ConfigureKeys_networkProblem(const SettingsEdit &edit, int result);
