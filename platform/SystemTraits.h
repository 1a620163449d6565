#pragma once
// What differs between the systems as plain constants, in one place, so that shared code asks
// a named question (`if (kSymbolicLinks)`) instead of testing the system itself.

#if defined(_WIN32)
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// ---- Paths and names -----------------------------------------------------------------------

// Whether paths may begin with a drive ("C:/") or a UNC name ("//server/share/") and use '\'
// as a delimiter beside '/' (Windows). Elsewhere '\' is a character of names like any other.
inline constexpr bool kDrivePaths = kIsWindows;

// The delimiter of the paths this program makes, shows and hands to others.
inline constexpr char kPathDelimiter = kDrivePaths ? '\\' : '/';

// Whether the system refuses the names Windows refuses (devices, trailing dots, "<>:|?*"...).
inline constexpr bool kSystemHasWindowsNames = kIsWindows;

// What the name of a program file ends in: ".exe" on Windows, nothing elsewhere.
#if defined(_WIN32)
inline constexpr char kProgramSuffix[] = ".exe";
#else
inline constexpr char kProgramSuffix[] = "";
#endif

// ---- Files ---------------------------------------------------------------------------------

// Whether the system lets this program read and make symbolic links. On Windows it does not:
// a link found there is followed, and a link entry is extracted as the file it was stored as.
inline constexpr bool kSymbolicLinks = !kIsWindows;

// Whether files carry POSIX permission modes; on Windows only the MS-DOS attributes exist.
inline constexpr bool kFileModes = !kIsWindows;

// Whether the system can make a file without a name (O_TMPFILE) where the file system allows.
inline constexpr bool kUnnamedFiles = !kIsWindows;

// Whether a rename may replace a file that is open elsewhere. Windows refuses while any handle
// of the replaced file is open, even one shared for deletion.
inline constexpr bool kReplaceOpenFiles = !kIsWindows;

// Whether a deleted file's name stays until its last handle is closed (Windows), so that a
// file that must be gone at once is closed before it is deleted.
inline constexpr bool kDeletedNamesWaitForClose = kIsWindows;

// ---- Set-up and shell ----------------------------------------------------------------------

// Whether the system keeps a list of installed programs (Windows' "Apps & features").
inline constexpr bool kSystemListsInstalledPrograms = kIsWindows;

// What a shortcut is on this system: a shell link (.lnk) on Windows, else a Desktop Entry.
inline constexpr bool kShellLinksAreLnkFiles = kIsWindows;

// ---- Sockets and the message layer ---------------------------------------------------------

// Whether a turn's wait happens in TEventBridge::Wait (else in the system's message queue).
inline constexpr bool kBridgeWaits = !kIsWindows;

// Whether FD_CLOSE comes while received bytes are still unread (see WSAAsyncSelect).
inline constexpr bool kCloseToldBeforeDataIsRead = !kIsWindows;
