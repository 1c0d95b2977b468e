#pragma once
// Program paths in the form the shell's notification-icon records keep them: a path under one of the
// system's known folders starts with that folder's braced id, and the whole text is ROT13-encoded.
#include <QString>

// The path with the longest matching known folder (the first tried on a tie) replaced by its id, as in
// "{F38BF404-1D43-42F2-9305-67DE0B28FC23}\explorer.exe"; the path itself when none matches.
QString collapseKnownFolder(const QString &path);
// The reverse: a leading braced id of a known folder that exists becomes the folder's path; any
// other text comes back unchanged.
QString expandKnownFolder(const QString &path);
// The text up to its first NUL or max characters, with A-Z and a-z turned 13 places (its own inverse).
QString rot13(const char16_t *text, int max);
