#pragma once

// The data folder as each start finds it: closed to others' writes (or not used at all), and without the
// temporary files of saves that a kill cut short.

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/private_files.h"

namespace hv::state {

// Whether `name` is a temporary file of one of the program's own saves into the data folder, each written
// beside its target and renamed over it: "<target>.<UUID>.tmp" for "config.json", "proven-addresses.txt",
// "tls_cert.der" and "tls_key.der", and "config.json.corrupt.<seconds>[.<n>].tmp" for the copy of a
// settings file that could not be used. Nothing else, however alike.
bool is_leftover_of_a_save(std::string_view name);

// At start, before anything is read from or saved into `data_dir`: a folder of this user, reached by its
// own name, that others may write in loses their write permission, its other permissions kept, with one
// warning (it holds the TLS key and the phones' tokens, and anyone who can write there can swap them); then
// every regular file is_leftover_of_a_save() names is removed. A data folder that is a link, or that another
// user owns, is left as it is, files and all, with one warning: what it names or holds is not this
// program's to change. A save in progress would be cut short: the caller holds the data folder's lock, so
// no other copy saves into it meanwhile.
//
// Answers the folder that still lets someone besides the data folder's owner, this user and root write in
// it or move it away (FolderClosing::open), with one warning and nothing removed: then nothing may be read
// from the data folder or saved into it. Nothing when the folder is safe to use, or could not be looked at
// (a folder that cannot be reached fails the reads and writes by itself).
std::optional<platform::OpenFolder> tidy_data_folder(const std::filesystem::path& data_dir,
                                                     const platform::PrivateFiles& files);

}  // namespace hv::state
