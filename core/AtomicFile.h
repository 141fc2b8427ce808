// Files people keep (graphs, saved images, settings) are replaced atomically: a reader, or a
// crash at any moment, sees either the old file whole or the new file whole, never a mix.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace core
{

// Writes `path` through a temporary file in the same folder: `write` fills the open descriptor
// (returning false, with a reason in *err, when it fails), then the file is fsync'ed, renamed
// over `path` and the folder fsync'ed. On any failure the temporary file is removed, an existing
// file at `path` is left byte-identical, *error (when given) says why in one line, and false is
// returned (an exception from `write` counts as a failure). A new file gets mode 0666 less the
// umask; a replaced file keeps its mode. A symbolic link at `path` is written through: its
// target is replaced (created if missing), with the temporary in the target's folder, and the
// link stays. Temporaries that processes no longer running left in that folder are removed first.
bool writeFileAtomically(const std::string& path, const std::function<bool(int fd, std::string* err)>& write,
                         std::string* error);

// The common case: the whole content at once.
bool writeFileAtomically(const std::string& path, const std::string& content, std::string* error);

// Writes all `size` bytes to `fd`, retrying short writes and EINTR; false with the reason otherwise.
bool writeAll(int fd, const void* data, size_t size, std::string* err);

} // namespace core
