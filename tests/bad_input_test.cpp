// Bad inputs and bad output paths through the real program: each run must end
// with its own exit code and message, print little, and leave every file in
// its directory as it was.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bad_input_scratch.h"
#include "program_runner.h"

namespace kelvast {
namespace {

using namespace bad_input;

// 64-bit FNV-1a of a file's bytes, read in chunks.
std::uint64_t fileHash(const fs::path& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened hashes like an empty
    // one; the size in the snapshot comes from the file system instead.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(kMegabyte);
    std::uint64_t h = 14695981039346656037ULL;
    // The last, partly filled read sets the fail state although it delivered bytes, so gcount
    // decides whether they are still hashed. The read after that delivers nothing and ends the
    // loop.
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // Without the cast to unsigned char a byte from 0x80 up could be sign-extended and
            // change the upper bits of the hash as well.
            h ^= static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)]);
            // FNV-1a multiplies after the XOR; the product wraps modulo 2^64, which is well
            // defined for unsigned types.
            h *= 1099511628211ULL;
        }
    }
    return h;
}

// Every entry below `dir` with its kind, mode and, for a file, its size and
// hash; symbolic links by their target, never followed (they may loop).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // The map sorts by name, so two snapshots compare equal whatever order the directory is listed
    // in.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
        const std::string name = e.path().lexically_relative(dir).string();
        // symlink_status describes the link itself. Following it would fail on the rows whose
        // links form a loop or lead nowhere.
        const fs::file_status st = e.symlink_status();
        // The mode is written in decimal: 0644 appears as 420.
        const std::string mode = std::to_string(static_cast<unsigned>(st.permissions()));
        if (fs::is_symlink(st))
            entries[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (fs::is_directory(st))
            entries[name] = "directory " + mode;
        else
            entries[name] = "file " + mode + " of " + std::to_string(fs::file_size(e.path())) + " bytes, hash " +
                            std::to_string(fileHash(e.path()));
    }
    // Equal snapshots mean equal names, kinds, modes, link targets, sizes and hashes; owners and
    // modification times are not recorded.
    return entries;
}

// This must pass for an include file kelvast wrote. Otherwise the rows that aim at out.inc would
// end in the refusal that OutputIsAFileKelvastDidNotWrite expects, instead of their own error.
const std::string kPreviousOutput = "#declare S_Previous=1;  // the output of an earlier run\n";

// Rows are aggregates, so they depend on the order of the members. The last two have defaults and
// are mostly left out; a row that sets only the final flag writes {} for the limits before it.
struct BadInput {
    // Becomes part of the GoogleTest name, so it must be unique and consist of letters, digits and
    // underscores.
    const char* name;
    // Makes the input (and whatever else the row needs) in the run directory,
    // which already holds out.inc with kPreviousOutput.
    std::function<void(const fs::path& dir)> make;
    // The input comes first and the output second, then options; the test builds the expected
    // banner from them.
    std::vector<std::string> args;
    int exitCode;
    std::string message;  // the start of the last message on standard output
    // Permissions do not stop root: with asNobody, a test running as root
    // runs this row's program as the unprivileged user nobody instead.
    RunLimits limits = {};
    bool refusedBeforeTheBanner = false;  // the command line is refused: no banner
};

void inputIs(const fs::path& dir, const std::string& text) { writeFile(dir / "in.pgn", text); }

// Copies the test data file `name` to `to` with byte `at` XORed with `bits`.
void flippedCopy(const std::string& name, std::size_t at, unsigned char bits, const fs::path& to) {
    // readFile gives an empty string for a file it cannot open, so a missing data file also ends
    // in the exception below rather than in a row testing the wrong input.
    std::string bytes = readFile(fs::path(KELVAST_TEST_DATA) / name);
    if (at >= bytes.size()) throw std::runtime_error(name + " is shorter than expected");
    // XOR with a mask of one bit, such as 0x10, flips just that bit and keeps the length. The test
    // data itself is not changed, since the result goes to another file.
    bytes[at] = static_cast<char>(bytes[at] ^ bits);
    writeFile(to, bytes);
}

// `text` (ASCII) in UTF-16 after `mark`, little- or big-endian.
std::string utf16(const std::string& text, const std::string& mark, bool bigEndian) {
    std::string wide = mark;
    // Each ASCII character becomes two bytes, one of them zero: e, which is 0x65, gives 00 65 in
    // big-endian order and 65 00 in little-endian order.
    for (char c : text) wide += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return wide;
}

// The text starts with a line feed and ends without one, as the messages do. The move limit is
// fixed at 999.0 because no row passes -m.
std::string banner(const std::string& input, const std::string& output, int game = 1) {
    return "\nConverting " + input + " to " + output + ", game #" + std::to_string(game) + ", through move 999.0";
}

// Built on the first call and kept for the rest of the run. The exit codes fall into groups: 1 for
// a move or variant that cannot be played, 2 for an input that ends too early, 3 for a game number
// not in the file, 4 for damaged compressed data, 19 for a bad thread count, 252 for an output
// that is the input, 253 for other output errors and 254 for an input that cannot be opened, read
// or decoded as text.
const std::vector<BadInput>& badInputs() {
    static const std::vector<BadInput> rows = {
        {"EmptyFile",
         [](const fs::path& d) { inputIs(d, ""); },
         {"in.pgn", "out.inc"},
         2,
         "\nUnexpected end-of-file found"},
        {"BinaryJunkWithNulBytes",
         [](const fs::path& d) {
             // One token of control bytes, then 4 kB of anything.
             std::string junk("\0\x01\x02\x7f\xff\xfe ", 7);
             // The top byte of a product that wraps at 32 bits gives scattered but repeatable
             // values: the first three are 0x00, 0x9e and 0x3c. A failure can therefore be
             // reproduced exactly.
             for (unsigned i = 0; i < 4096; ++i) junk += static_cast<char>((i * 2654435761u) >> 24);
             inputIs(d, junk);
         },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1. \\x00\\x01\\x02\\x7f\\xff\\xfe cannot be played: not a move in algebraic notation"},
        {"SingleLineOf50Megabytes",
         [](const fs::path& d) { writeRepeated(d / "in.pgn", "1. e4 e5 ", "2. Nf3 Nc6 ", 50 * kMegabyte / 11, ""); },
         {"in.pgn", "out.inc", "-g2"},
         3,
         "\nGame #2 does not exist in this file"},
        {"HundredThousandNestedVariations",
         [](const fs::path& d) {
             // The tags and their blank line are taken from kGame by cutting it before its first
             // move number. None of the 100,000 parentheses is closed, so the input ends inside a
             // variation.
             writeRepeated(d / "in.pgn", kGame.substr(0, kGame.find("1. ")) + "1. e4 ", "(", 100'000, " e5\n");
         },
         {"in.pgn", "out.inc"},
         2,
         "\nUnexpected end-of-file found"},
        {"UnclosedCommentAtTheEnd",
         [](const fs::path& d) { inputIs(d, "[Event \"x\"]\n\n1. e4 e5 2. Nf3 {no end\n"); },
         {"in.pgn", "out.inc"},
         2,
         "\nUnexpected end-of-file found"},
        {"TokenOfOneMegabyte",
         [](const fs::path& d) { writeRepeated(d / "in.pgn", "1. ", "N", kMegabyte, " e5 *\n"); },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1. " + std::string(64, 'N') + "... cannot be played: not a move in algebraic notation"},
        {"TruncatedInAMove",
         [](const fs::path& d) { inputIs(d, "[Event \"x\"]\n\n1. e4 e5 2. Nf"); },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 2. Nf cannot be played: not a move in algebraic notation"},
        {"TruncatedInATag",
         [](const fs::path& d) { inputIs(d, "[Event \"London"); },
         {"in.pgn", "out.inc"},
         2,
         "\nUnexpected end-of-file found"},
        {"GameOfOneIllegalMove",
         [](const fs::path& d) { inputIs(d, "[Event \"x\"]\n\n1. e5 *\n"); },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1. e5 cannot be played: "},
        {"GameNumberPastTheEnd",
         [](const fs::path& d) { inputIs(d, kGame + "\n" + kGame); },
         {"in.pgn", "out.inc", "-g3"},
         3,
         "\nGame #3 does not exist in this file"},
        {"DirectoryAsInput",
         [](const fs::path& d) { fs::create_directory(d / "games"); },
         {"games", "out.inc"},
         254,
         "\nInput file games could not be opened for read: Is a directory"},
        {"UnreadableInput",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // With no permission bits even the owner is refused, but root is not, hence asNobody
             // below.
             fs::permissions(d / "in.pgn", fs::perms::none);
         },
         {"in.pgn", "out.inc"},
         254,
         "\nInput file in.pgn could not be opened for read: Permission denied",
         {.asNobody = true}},
        {"MissingInput",
         [](const fs::path&) {},
         {"missing.pgn", "out.inc"},
         254,
         "\nInput file missing.pgn could not be opened for read: No such file or directory"},
        {"Utf16WithByteOrderMark",
         [](const fs::path& d) { inputIs(d, utf16(kGame, "\xff\xfe", false)); },
         {"in.pgn", "out.inc"},
         254,
         "\nInput file in.pgn is UTF-16 text, which kelvast does not read; convert it to UTF-8 first (iconv -f "
         "UTF-16 -t UTF-8)"},
        {"Utf16BigEndianWithoutByteOrderMark",
         [](const fs::path& d) { inputIs(d, utf16(kGame, "", true)); },
         {"in.pgn", "out.inc"},
         254,
         "\nInput file in.pgn is UTF-16 text, which kelvast does not read; convert it to UTF-8 first (iconv -f "
         "UTF-16 -t UTF-8)"},
        {"Utf16Compressed",
         [](const fs::path& d) {
             // The name in.pgn does not show that the data is compressed, so the row needs both
             // the gzip layer and the encoding beneath it to be recognised from the content.
             writeFile(d / "wide.pgn", utf16(kGame, "", false));
             if (std::system(
                     ("gzip -c '" + (d / "wide.pgn").string() + "' > '" + (d / "in.pgn").string() + "'").c_str()) != 0)
                 throw std::runtime_error("cannot run gzip");
             // gzip -c keeps its source file, so it is removed here.
             fs::remove(d / "wide.pgn");
         },
         {"in.pgn", "out.inc"},
         254,
         "\nInput file in.pgn is UTF-16 text, which kelvast does not read; convert it to UTF-8 first (iconv -f "
         "UTF-16 -t UTF-8)"},
        {"Utf32WithoutByteOrderMark",
         [](const fs::path& d) {
             std::string wide;
             // Little-endian UTF-32: each ASCII character is followed by three zero bytes, so e
             // becomes 65 00 00 00.
             for (char c : kGame) wide += std::string(1, c) + std::string(3, '\0');
             inputIs(d, wide);
         },
         {"in.pgn", "out.inc"},
         254,
         "\nInput file in.pgn is UTF-32 text, which kelvast does not read; convert it to UTF-8 first (iconv -f "
         "UTF-32 -t UTF-8)"},
        {"ControlCharactersInAMove",
         [](const fs::path& d) {
             // The literal is split after \x9b because a hexadecimal escape takes in every hex
             // digit that follows, and 31 would become part of it. Reading stops at the first bad
             // token, so the message names only e4 with its escape sequence.
             inputIs(d,
                     "[Event \"x\"]\n\n1. e4\x1b[2J \xc2\x9b"
                     "31m\x9b *\n");
         },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1. e4\\x1b[2J cannot be played"},
        {"C1ControlsInAMove",
         [](const fs::path& d) {
             inputIs(d,
                     "[Event \"x\"]\n\n1. e4 \xc2\x9b"
                     "31m\xc2\x85 *\n");
         },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1... \\u009b31m\\u0085 cannot be played: not a move in algebraic notation (game #1, line 3)"},
        {"InvalidBytesInAMove",
         [](const fs::path& d) {
             // These bytes do not form UTF-8: 9B has no lead byte, FF never occurs in it, and C3
             // lacks its second byte. They are shown one by one with \x, unlike the decoded
             // characters of the row above.
             inputIs(d,
                     "[Event \"x\"]\n\n1. e4 \x9b"
                     "31m\xff\xc3 *\n");
         },
         {"in.pgn", "out.inc"},
         1,
         "\nMove 1... \\x9b31m\\xff\\xc3 cannot be played: not a move in algebraic notation (game #1, line 3)"},
        {"ControlCharactersInAVariantName",
         [](const fs::path& d) { inputIs(d, "[Variant \"Atomic\x1b[31m\xc2\x9b\"]\n\n1. e4 *\n"); },
         {"in.pgn", "out.inc"},
         1,
         "\nGame #1 is a variant game (Atomic\\x1b[31m\\u009b), which is not supported"},
        {"InputFailsWhenRead",
         [](const fs::path&) {},
         {"/proc/self/mem", "out.inc"},
         254,
         "\nInput file /proc/self/mem could not be read"},
        {"OutputInAMissingDirectory",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "missing/out.inc"},
         253,
         "\nOutput file missing/out.inc could not be opened for write"},
        {"OutputIsADirectory",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // The input is a good game, so only the output path can make this run fail.
             fs::create_directory(d / "splines");
         },
         {"in.pgn", "splines"},
         253,
         "\nOutput file splines could not be opened for write"},
        {"OutputIsTheInput",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "in.pgn"},
         252,
         "\nOutput file in.pgn is the input file; nothing was written"},
        {"OutputIsAHardLinkToTheInput",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // A hard link is the same file under another name, so comparing path names would not
             // find the clash; opening it for writing with truncation would destroy the input.
             fs::create_hard_link(d / "in.pgn", d / "same.pgn");
         },
         {"in.pgn", "same.pgn"},
         252,
         "\nOutput file same.pgn is the input file; nothing was written"},
        {"OutputIsASymbolicLinkToTheInput",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // The target is relative and is resolved from the link's own directory, here the run
             // directory.
             fs::create_symlink("in.pgn", d / "alias.pgn");
         },
         {"in.pgn", "alias.pgn"},
         252,
         "\nOutput file alias.pgn is the input file; nothing was written"},
        {"OutputIsWriteProtected",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // Owned by whoever runs the program, in a directory it may write.
             if (::geteuid() == 0 && ::chown((d / "out.inc").c_str(), 65534, 65534) != 0)
                 throw std::runtime_error("cannot give out.inc to nobody");
             // Set after the change of owner. The run directory itself is open to everyone, so the
             // mode of out.inc is the only thing that can cause the refusal.
             fs::permissions(d / "out.inc", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         {"in.pgn", "out.inc"},
         253,
         "\nOutput file out.inc is write-protected; nothing was written",
         {.asNobody = true}},
        {"OutputIsASymbolicLinkLoop",
         [](const fs::path& d) {
             inputIs(d, kGame);
             fs::create_symlink("lb", d / "la");
             // A symbolic link may be made before its target exists, so the two can point at each
             // other. Resolving either one ends in ELOOP.
             fs::create_symlink("la", d / "lb");
         },
         {"in.pgn", "la"},
         253,
         "\nOutput file la could not be opened for write: Too many levels of symbolic links"},
        {"OutputLinksIntoAMissingDirectory",
         [](const fs::path& d) {
             inputIs(d, kGame);
             fs::create_symlink("lb", d / "la");
             // The path runs from la to lb to missing/out.inc. The message must name la, as given
             // on the command line, and not the link's target.
             fs::create_symlink("missing/out.inc", d / "lb");
         },
         {"in.pgn", "la"},
         253,
         "\nOutput file la could not be opened for write: No such file or directory"},
        {"OutputLinksBelowAFile",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // The link uses in.pgn, a regular file, as if it were a directory, so resolving it
             // gives ENOTDIR.
             fs::create_symlink("in.pgn/out.inc", d / "la");
         },
         {"in.pgn", "la"},
         253,
         "\nOutput file la could not be opened for write: Not a directory"},
        {"OutputInADirectoryThatCannotBeWritten",
         [](const fs::path& d) {
             // The file may be written, its directory not: the output is not
             // written in place, where a failure would lose it.
             inputIs(d, kGame);
             fs::create_directory(d / "locked");
             // The file holds acceptable earlier output, so it is the directory that decides the
             // result and not the check of what is being replaced.
             writeFile(d / "locked/out.inc", kPreviousOutput);
             // permissions sets the mode exactly, whatever the umask was when the file was made.
             fs::permissions(d / "locked/out.inc", fs::perms::all);
             fs::permissions(d / "locked", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
             // Run by root, the program becomes nobody, who has only read and search rights here.
             // Run by an ordinary user, the program is the directory's owner, so the owner's write
             // right has to go too. Scratch gives it back before deleting.
             if (::geteuid() != 0) fs::permissions(d / "locked", fs::perms::owner_write, fs::perm_options::remove);
         },
         {"in.pgn", "locked/out.inc"},
         253,
         "\nOutput file locked/out.inc could not be opened for write: Permission denied",
         {.asNobody = true}},
        {"OutputPastTheFileSizeLimit",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "out.inc"},
         253,
         "\nOutput file out.inc could not be written: File too large",
         {.fileSize = 1024}},
        // One flipped bit in the deflate data unpacks to another game 3
        // ("4.Qd5 1 h5.a4"); only the CRC at the member's end tells.
        {"GzipMemberWithAFlippedBit",
         [](const fs::path& d) { flippedCopy("three_games.pgn.gz", 65, 0x10, d / "in.pgn.gz"); },
         {"in.pgn.gz", "out.inc", "-g3"},
         4,
         "\nInput file in.pgn.gz is damaged: gzip data does not match its checksum"},
        // bzip2's library checks a block's CRC after giving out its bytes.
        {"Bzip2BlockWithAFlippedBit",
         [](const fs::path& d) { flippedCopy("three_games.pgn.bz2", 16, 0x10, d / "in.pgn.bz2"); },
         {"in.pgn.bz2", "out.inc", "-g3"},
         4,
         "\nInput file in.pgn.bz2 is damaged: bzip2 data is corrupt"},
        {"OutputIsAFileKelvastDidNotWrite",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // The text has none of the form of an include file, so the program must refuse to
             // replace it without --force.
             writeFile(d / "notes.txt", "my notes\n");
         },
         {"in.pgn", "notes.txt"},
         253,
         "\nOutput file notes.txt exists and is not an include file kelvast wrote; nothing was written (use --force "
         "to replace it)"},
        {"OutputIsAnotherPgnFile",
         [](const fs::path& d) {
             inputIs(d, kGame);
             // A readable game under the output name must be refused as well, although it is a
             // different file from the input.
             writeFile(d / "other.pgn", kGame);
         },
         {"in.pgn", "other.pgn", "-g1"},
         253,
         "\nOutput file other.pgn exists and is not an include file kelvast wrote; nothing was written (use --force "
         "to replace it)"},
        {"ThreadCountNotANumber",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "out.inc", "-jabc"},
         19,
         "\nInvalid thread count abc: -j takes a whole number of threads, 1 or more",
         {},
         true},
        {"ThreadCountWithTextAfterIt",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "out.inc", "-j4x"},
         19,
         "\nInvalid thread count 4x: ",
         {},
         true},
        {"ThreadCountInHexadecimal",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "out.inc", "-j0x10"},
         19,
         "\nInvalid thread count 0x10: ",
         {},
         true},
        {"ThreadCountOverflow",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "out.inc", "-j-99999999999999999999"},
         19,
         "\nInvalid thread count -99999999999999999999: ",
         {},
         true},
        {"OutputToAFullDevice",
         [](const fs::path& d) { inputIs(d, kGame); },
         {"in.pgn", "/dev/full"},
         253,
         "\nOutput file /dev/full could not be written"},
    };
    return rows;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it, it
// would print the raw bytes of the struct.
void PrintTo(const BadInput& row, std::ostream* out) { *out << row.name; }

// The last message printed, with its leading line feed.
std::string lastMessage(const std::string& out) {
    // Messages begin with a line feed and do not end with one, so the last line feed opens the
    // last message: from "\nConverting ...\nGame #2 ..." the part from "\nGame" on remains.
    const std::size_t at = out.rfind('\n');
    return at == std::string::npos ? out : out.substr(at);
}

class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Order matters here: the previous output is written, the row prepares its files, the snapshot is
// taken, and only then does the program run. What the row itself did is thus part of the state
// that must survive.
TEST_P(BadInputTest, FailsWithItsCodeAndMessageAndChangesNoFile) {
    const BadInput& row = GetParam();
    Scratch scratch;
    const fs::path dir = scratch.run();
    // Written before make runs, because a row may change the file's owner or mode, as
    // OutputIsWriteProtected does.
    writeFile(dir / "out.inc", kPreviousOutput);
    row.make(dir);
    const auto before = snapshot(dir);

    const ProgramRun run = runProgram(scratch, row.args, row.limits);
    // Only a row that asked for asNobody may be skipped; the same code from any other row is
    // compared below and fails.
    if (row.limits.asNobody && run.exitCode == kCannotDropRoot)
        GTEST_SKIP() << "running as root, and root cannot give up its privileges here";

    EXPECT_EQ(run.exitCode, row.exitCode) << run.output << run.errors;
    // The second argument is the output unless it is an option; without one the program adds .inc
    // to the input's name.
    const std::string output = row.args.size() > 1 && row.args[1][0] != '-' ? row.args[1] : row.args[0] + ".inc";
    int game = 1;
    // The banner names the game asked for, so -g3 gives 3; without the option it is game 1.
    for (const std::string& a : row.args)
        if (a.starts_with("-g")) game = std::stoi(a.substr(2));
    // For a command line that is refused the expected start is empty, which makes the next check
    // hold for any output; the message check still applies.
    const std::string start = row.refusedBeforeTheBanner ? "" : banner(row.args[0], output, game);
    // substr stops at the end of a shorter output, so a missing banner shows up as a readable
    // difference and not as an exception.
    EXPECT_EQ(run.output.substr(0, start.size()), start);
    // Rows may give just the start of a message, as "\nInvalid thread count 4x: " does. The output
    // shown on failure is cut to 1000 characters.
    EXPECT_TRUE(lastMessage(run.output).starts_with(row.message)) << "standard output:\n" << run.output.substr(0, 1000);
    // However large the input, the messages stay short.
    EXPECT_LT(run.output.size(), 1000u);
    // Errors, too, are reported on standard output, so standard error must stay empty.
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(snapshot(dir), before);
    // The snapshot compares out.inc with its state after make; this compares it with the text
    // first written, so a row that altered the contents itself would also be caught.
    EXPECT_EQ(readFile(dir / "out.inc"), kPreviousOutput);
}

// The generator turns the row's name into the last part of the test name, so a single row can be
// picked with a filter such as *EmptyFile.
INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, ::testing::ValuesIn(badInputs()),
                         [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvast
