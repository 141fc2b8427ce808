// ini_settings.h: the host's Dear ImGui settings file, read and written safely.
//
// Dear ImGui opens its settings file itself with fopen at the first frame, and writes it with
// fopen in place. A FIFO or device of that name blocks the program at start (or at save), and a
// crash while writing leaves half a file. These two calls do the same work with the checks a file
// people keep needs. Both act on the current context (call them with the host context current).
#pragma once

#include <functional>
#include <string>

namespace NodeGraph
{

// Largest settings file read; anything bigger is not a settings file.
constexpr long long IniSettingsMaxBytes = 4ll << 20;

// Reads `path` and hands it to ImGui::LoadIniSettingsFromMemory, but only when it is a regular
// file of at most IniSettingsMaxBytes (opened without blocking, checked on the open descriptor,
// read whole). In every case the context then counts its settings as loaded, so Dear ImGui never
// opens the file itself; io.IniFilename is left as it is. Returns whether settings were read; a
// missing, special, oversized or unreadable file is not an error (the defaults apply).
bool LoadIniSettingsIfRegularFile(const char* path);

// Writes the context's settings (ImGui::SaveIniSettingsToMemory) to `path` atomically: a
// temporary file in the same folder, flushed to disk, renamed over the old one. Refuses (and
// leaves it alone) when `path` exists and is not a regular file. Clears io.WantSaveIniSettings
// either way. Returns whether the file was written.
bool SaveIniSettingsAtomically(const char* path);

// Keeps records of the host's own in the current context's settings file, as "[<type>][<name>]"
// followed by lines of text. While the file is read, `read` gets each line of every record of
// that type with the record's name; when it is written, `write` gives the records' whole text
// (headers included, empty for none). `type` may not hold '[' or ']'. Register before the file is
// read; the registration ends with the context.
void AddIniSettingsRecords(const char* type, std::function<void(const char* name, const char* line)> read,
                           std::function<std::string()> write);

} // namespace NodeGraph
