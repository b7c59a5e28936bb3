// The text file format: existence test, loading with signature detection, and saving in the
// encoding of the last load.
//
// Encodings on this system:
// - Default: UTF-8 without a signature, decoded losslessly (bytes that are not well-formed
//   UTF-8 become U+DC80..U+DCFF and are written back as the same bytes).
// - UTF8: the same after the signature EF BB BF.
// - Unicode / BigEndianUnicode: UTF-16 after FF FE / FE FF, every code unit kept; an odd last
//   byte is dropped.
// A load followed by an unchanged save therefore gives the file back byte for byte, apart from
// its line ends, which come back as CR LF.
#pragma once

#include "base/FileUtil.h"
#include "filter/LineBuffer.h"

#include <string>
#include <string_view>

namespace culvane {

// Whether path names an existing regular file (a symbolic link counts by its target).
// Folders, missing entries, dangling links and the empty path give false; devices, pipes and
// sockets give false too, so the window never starts reading from one. Raises nothing.
bool FileExists(const std::string& path);

// Replaces buffer's text with the text of the file at path, read to its end (input of unknown
// size, such as a pipe, whatever its size).
// Raises EFOpenError "Cannot open file "<absolute path>". <reason>" when the file cannot be
// opened (nothing else changes), EReadError when reading fails part way or a regular file ends
// short of the size it had when the read began (it was cut meanwhile), and
// EInvalidOperation "Text exceeds memo capacity" when the text cannot be held. The buffer's
// Encoding is set as soon as the file has been read, before decoding.
void LoadFromFile(LineBuffer& buffer, const std::string& path);

// Writes buffer's whole text to path in buffer.Encoding() (DefaultEncoding before any load),
// with the encoding's signature. A missing file, and an existing regular file of the user's
// with a single link, is replaced atomically (temporary file, fsync, rename), so a failed save
// leaves it untouched. Other files (several links, another owner, a folder that takes no new
// file, the missing target of a link) are written in place after the space for the new text
// has been reserved: a full disk leaves them untouched, and a file made for the save is
// removed again. A symbolic link is followed and stays a link, except where the system's
// protected-symlinks rule refuses it (another user's link in a sticky, world-writable folder).
// Raises EFCreateError "Cannot create file "<absolute path>". <reason>" when the file cannot be
// created (nothing is written) and EWriteError "Stream write error" when writing fails.
void SaveToFile(const LineBuffer& buffer, const std::string& path);

// Writes the encoded text (signature first) to an open descriptor, e.g. standard output.
// Raises EWriteError when the descriptor takes no more bytes.
void WriteText(const LineBuffer& buffer, int fd);

} // namespace culvane
