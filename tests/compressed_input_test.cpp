// Compressed input and the standard streams, through the decoders and the
// real program. The compressed files are made at test time with the
// command-line compressors (a test is skipped where its compressor is missing).
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <span>
#include <thread>

#include "cli/game_selection.h"
#include "input/decoder.h"
#include "program_runner.h"

namespace kelvast {
namespace {

using testing::readFile;
using testing::RunLimits;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// Short openings, each legal and ended by its result.
constexpr const char* kOpenings[] = {
    "1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 1-0",
    "1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 { a comment } 5. e3 O-O 1/2-1/2",
    "1. e4 c5 2. Nf3 d6 3. d4 cxd4 4. Nxd4 Nf6 5. Nc3 a6 0-1",
    "1. c4 e5 2. Nc3 Nf6 3. g3 d5 4. cxd5 Nxd5 5. Bg2 Nb6 *",
    "1. e4 e6 2. d4 d5 3. Nd2 c5 4. exd5 Qxd5 5. Ngf3 cxd4 6. Bc4 Qd6 1-0",
};

// Games enough to fill several of the decompressor's buffers, told apart by
// their Round tag and their opening.
constexpr int kGames = 3000;

// Builds the same text on each call, so a test can make it again and compare runs. Games are
// numbered from 1 and the opening is picked by g % 5: game 1 gets kOpenings[1], game 5 gets
// kOpenings[0]. The player numbers run modulo 97 and 89, which repeat together only after 8633
// games, so no pairing comes twice among the 3000. The result is about 400 kB, roughly 133 bytes a
// game; the cuts and game numbers in the tests below rely on that even spread.
std::string manyGames() {
    std::string pgn;
    for (int g = 1; g <= kGames; ++g) {
        pgn += "[Event \"Test\"]\n[Round \"" + std::to_string(g) + "\"]\n[White \"Player " + std::to_string(g % 97) +
               "\"]\n[Black \"Player " + std::to_string(g % 89) + "\"]\n\n";
        pgn += kOpenings[g % std::size(kOpenings)];
        pgn += "\n\n";
    }
    return pgn;
}

// Holds bare pointers, so the strings must outlive it: literals in kFormats, a local string that
// lives as long as the Format in the xz test.
struct Format {
    const char* name;    // as in the messages
    const char* tool;    // the compressor, writing to standard output
    const char* suffix;  // of the compressed file
    const char* unit;    // what the data is made of
};

// The order counts: kChecksummed picks entries 0, 1 and 3 by index, and the zstd test without
// checksums uses entry 1. Each command must write to standard output, since compress() appends the
// input file and a redirection to it.
const Format kFormats[] = {
    {"gzip", "gzip -n -c", ".gz", "member"},
    {"zstd", "zstd -q -c", ".zst", "frame"},
    {"bzip2", "bzip2 -1 -c", ".bz2", "stream"},  // blocks of 100 kB, several in a file
    {"xz", "xz -c", ".xz", "stream"},
};

bool haveTool(const std::string& tool) {
    // Only the word before the first blank is looked up, so "gzip -n -c" asks for gzip. Without a
    // blank, find() gives npos and the whole string is taken.
    const std::string command = tool.substr(0, tool.find(' '));
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

// Compresses the file `from` into `to` with the format's tool.
void compress(const Format& f, const std::string& from, const std::string& to) {
    // The paths are put between single quotes for the shell and so must not hold one themselves. A
    // failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // runs on.
    ASSERT_EQ(std::system((std::string(f.tool) + " '" + from + "' > '" + to + "'").c_str()), 0) << f.tool;
}

// Gives the packed bytes by value and overwrites the files "plain" and "packed" in `dir` on each
// call. Several calls can therefore be joined in one expression, in whatever order they are
// evaluated. "packed" is not the fixture's `packed`, which names a file such as games.pgn.gz.
std::string compressed(const Format& f, const TempDir& dir, std::string_view text) {
    writeFile(dir / "plain", text);
    compress(f, dir / "plain", dir / "packed");
    return readFile(dir / "packed");
}

// The banner's file names replaced, so that runs on different inputs compare.
std::string withoutNames(std::string messages, const std::string& input, const std::string& output) {
    // rfind with position 0 is a test for a prefix, so only a banner that opens the messages is
    // replaced. "\nConverting games.pgn.gz to packed.inc, game #2" becomes "\nConverting IN to
    // OUT, game #2". A file name further on in the messages stays and would make two runs differ.
    const std::string banner = "\nConverting " + input + " to " + output + ",";
    if (messages.rfind(banner, 0) == 0) messages.replace(0, banner.size(), "\nConverting IN to OUT,");
    return messages;
}

// Each test gets its own directory with the plain games in it, and makes the compressed file
// itself under the name in `packed`, because the tests differ in how they cut or damage it.
class CompressedInput : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the bodies can use the tool
        // without asking again.
        if (!haveTool(GetParam().tool)) GTEST_SKIP() << GetParam().tool << " is not installed";
        writeFile(dir / "games.pgn", games);
        // Relative on purpose: the program runs inside `dir`, and its messages repeat the name as
        // it was given.
        packed = std::string("games.pgn") + GetParam().suffix;
    }

    // Runs kelvast on the plain file and on `input` with the same flags, and
    // expects the same exit code, messages and output.
    void expectSameAsPlain(const std::string& input, const std::vector<std::string>& flags) {
        // The two runs write to different files, so neither can pass by finding the other's
        // output.
        std::vector<std::string> plainArgs{"games.pgn", "plain.inc"};
        std::vector<std::string> packedArgs{input, "packed.inc"};
        plainArgs.insert(plainArgs.end(), flags.begin(), flags.end());
        packedArgs.insert(packedArgs.end(), flags.begin(), flags.end());
        const auto plain = runProgram(plainArgs, dir.path());
        const auto packedRun = runProgram(packedArgs, dir.path());
        const std::string shown = flags.empty() ? "" : flags.front();
        EXPECT_EQ(packedRun.exitCode, plain.exitCode) << input << " " << shown;
        EXPECT_EQ(withoutNames(packedRun.output, input, "packed.inc"),
                  withoutNames(plain.output, "games.pgn", "plain.inc"))
            << shown;
        // After a run that fails, as with -g3001, this compares what the two files hold from
        // earlier flags in the caller's loop, so both runs must have treated their old output
        // alike.
        EXPECT_EQ(readFile(dir / "packed.inc"), readFile(dir / "plain.inc")) << shown;
        // With a file as output the program's messages go to standard output, so nothing may
        // appear on the error stream, not even when the run fails.
        EXPECT_EQ(packedRun.errors, "");
    }

    // Members are built in this order for each test, before SetUp writes `games` into `dir`.
    const std::string games = manyGames();
    TempDir dir;
    std::string packed;
};

TEST_P(CompressedInput, GivesWhatThePlainFileGives) {
    compress(GetParam(), dir / "games.pgn", dir / packed);
    // The empty list leaves the choice of game to the program, which takes game 1. -g3000 is the
    // last game, and so needs the data to its end, while -g3001 is one past it and must fail in
    // the same way for both inputs.
    for (const std::vector<std::string>& flags : std::vector<std::vector<std::string>>{
             {}, {"-g2"}, {"-g1234", "-e"}, {"-g3000"}, {"-g3000", "-m5"}, {"-g3001"}})
        expectSameAsPlain(packed, flags);
}

TEST_P(CompressedInput, ReadsMembersOneAfterAnother) {
    // Cut inside games, so that games and even moves span two parts.
    const std::size_t cuts[] = {0, games.size() / 3 + 17, games.size() / 2 + 5, games.size()};
    std::string whole;
    // Four cuts bound three parts: part i runs from cuts[i] up to but not including cuts[i + 1].
    // The parts therefore join to exactly `games`, and each is compressed as a unit of its own.
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i)
        whole += compressed(GetParam(), dir, games.substr(cuts[i], cuts[i + 1] - cuts[i]));
    writeFile(dir / packed, whole);
    for (const std::vector<std::string>& flags :
         std::vector<std::vector<std::string>>{{"-g1500"}, {"-g3000"}, {"-g3001"}})
        expectSameAsPlain(packed, flags);
}

// A game is read only from members (bzip2: blocks) that end and match their
// checksum: one in the member that breaks off is damaged too.
TEST_P(CompressedInput, TruncatedDataIsDamagedUnlessTheGameCameInAMemberBefore) {
    const Format& f = GetParam();
    const std::string whole = compressed(f, dir, games);
    // Half of the packed bytes. For gzip, zstd and xz the games form one unit here, so no game in
    // it can be confirmed, not even one whose bytes could be decoded before the break.
    writeFile(dir / packed, whole.substr(0, whole.size() / 2));
    // A known earlier output. A failing run must leave it byte for byte, so it is compared again
    // after each run.
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    const std::string damage = "\nInput file " + packed + " is damaged: " + f.name + " data ends inside a " + f.unit;
    // bzip2 is checked block by block: game 2 lies in a whole one.
    if (f.name == std::string("bzip2")) expectSameAsPlain(packed, {"-g2"});
    // The last game lies beyond the break, while game 1000 lies about a third of the way into the
    // plain text. Both must give the same message and no new output.
    for (const char* game : {"3000", "1000"}) {
        const auto run = runProgram({packed, "out.inc", std::string("-g") + game}, dir.path());
        EXPECT_EQ(run.exitCode, 4) << game;
        EXPECT_EQ(run.output,
                  "\nConverting " + packed + " to out.inc, game #" + game + ", through move 999.0" + damage);
        EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
    }
    // The first tenth, about 300 games, is a whole unit and the rest a second unit cut in half.
    // Game 2 lies in the first, so the run must succeed as on the plain file although the data
    // breaks off later.
    const std::size_t cut = games.size() / 10;
    const std::string second = compressed(f, dir, games.substr(cut));
    writeFile(dir / packed, compressed(f, dir, games.substr(0, cut)) + second.substr(0, second.size() / 2));
    expectSameAsPlain(packed, {"-g2"});
}

TEST_P(CompressedInput, CorruptDataIsDamaged) {
    const Format& f = GetParam();
    std::string bytes = compressed(f, dir, games);
    // XOR with a nonzero value changes each of the eight bytes for certain, where writing a fixed
    // value might leave some as they were. The length stays the same, so this is not a case of
    // truncation.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    writeFile(dir / packed, bytes);
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    const auto run = runProgram({packed, "out.inc", "-g3000"}, dir.path());
    EXPECT_EQ(run.exitCode, 4) << run.output;
    // Only the start of the message is compared, because the wording after it depends on what the
    // decoder trips over first: a bad code or a checksum that does not match.
    EXPECT_NE(run.output.find("\nInput file " + packed + " is damaged: " + f.name + " data "), std::string::npos)
        << run.output;
    EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
}

TEST_P(CompressedInput, DataThatIsNotCompressedAfterTheLastMemberIsDamaged) {
    const Format& f = GetParam();
    // The text after the last unit would be game 3001 if it were read as PGN. Asking for that game
    // makes the program read past the last unit, where it must report damage rather than a missing
    // game; game 3000 can still be converted.
    writeFile(dir / packed, compressed(f, dir, games) + "[Event \"appended\"]\n\n1. e4 *\n");
    const auto run = runProgram({packed, "out.inc", "-g3001"}, dir.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.output.find("\nInput file " + packed + " is damaged: "), std::string::npos) << run.output;
    expectSameAsPlain(packed, {"-g3000"});
}

TEST_P(CompressedInput, ReadsStandardInputFromAFileAndAPipe) {
    compress(GetParam(), dir / "games.pgn", dir / packed);
    // The name "-" says nothing about the format, so it has to be recognized from the first bytes
    // of the data.
    const auto fromFile = runProgram({"-", "in.inc", "-g2999"}, dir.path(), RunLimits{.standardInput = dir / packed});
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.output;
    EXPECT_EQ(fromFile.output, "\nConverting standard input to in.inc, game #2999, through move 999.0");

    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs its own
    // thread while runProgram() supplies the reader. A pipe cannot be rewound, so the bytes looked
    // at to find the format must still reach the decoder.
    std::thread writer([&] { writeFile(dir / "fifo", readFile(dir / packed)); });
    const auto fromPipe = runProgram({"-", "pipe.inc", "-g2999"}, dir.path(), RunLimits{.standardInput = dir / "fifo"});
    // The thread uses `dir` and `packed` by reference, and destroying a std::thread that was not
    // joined ends the process, so this comes before anything that could leave the test.
    writer.join();
    EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.output;

    runProgram({"games.pgn", "plain.inc", "-g2999"}, dir.path());
    EXPECT_EQ(readFile(dir / "in.inc"), readFile(dir / "plain.inc"));
    EXPECT_EQ(readFile(dir / "pipe.inc"), readFile(dir / "plain.inc"));
}

TEST_P(CompressedInput, ListsWhatThePlainFileLists) {
    compress(GetParam(), dir / "games.pgn", dir / packed);
    // The outputs are compared as they are, without withoutNames(), so a list must not name its
    // input.
    const auto plain = runProgram({"--list", "games.pgn"}, dir.path());
    ASSERT_EQ(plain.exitCode, 0) << plain.errors;
    const auto fromFile = runProgram({"--list", packed}, dir.path());
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.errors;
    EXPECT_EQ(fromFile.output, plain.output);
    const auto fromInput = runProgram({"--list", "-"}, dir.path(), RunLimits{.standardInput = dir / packed});
    EXPECT_EQ(fromInput.exitCode, 0) << fromInput.errors;
    EXPECT_EQ(fromInput.output, plain.output);
}

TEST_P(CompressedInput, ListOfDamagedDataEndsWithTheDamage) {
    const Format& f = GetParam();
    const std::string whole = compressed(f, dir, games);
    writeFile(dir / packed, whole.substr(0, whole.size() / 2));
    const auto run = runProgram({"--list", packed}, dir.path());
    EXPECT_EQ(run.exitCode, 4);
    // With --list the games take standard output, so the damage is reported on the error stream.
    EXPECT_EQ(run.errors, "\nInput file " + packed + " is damaged: " + f.name + " data ends inside a " + f.unit);
    EXPECT_GT(run.output.size(), 0u);  // the games before the damage are listed
}

// The last argument names each case by its format, as in
// Formats/CompressedInput.CorruptDataIsDamaged/gzip. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique.
INSTANTIATE_TEST_SUITE_P(Formats, CompressedInput, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

// A zstd frame of raw blocks that asks for a window of 2^windowLog bytes.
std::string zstdFrame(int windowLog, std::string_view content) {
    // windowLog must be at least 10, and `content` must fit one zstd block, which holds at most
    // 128 KiB.
    std::string frame("\x28\xb5\x2f\xfd", 4);
    frame += '\0';                                       // no content size, no checksum
    // The exponent takes the upper five bits, less 10, and the mantissa below it stays 0, so the
    // window is an exact power of two. For windowLog 27 the byte is 17 << 3 = 0x88, for 28 it is
    // 0x90.
    frame += static_cast<char>((windowLog - 10) << 3);   // the window descriptor's exponent
    // The shift binds tighter than the |: the size lies above the type, whose two zero bits mean
    // raw, and bit 0 marks the last block. The 31 bytes of kGame give 31 * 8 + 1 = 249, stored as
    // f9 00 00.
    const std::size_t header = content.size() << 3 | 1;  // the last block, raw
    for (int i = 0; i < 3; ++i) frame += static_cast<char>(header >> (8 * i) & 0xff);
    frame += content;
    return frame;
}

// A skippable frame, which readers pass over.
std::string skippableFrame(std::string_view content) {
    std::string frame("\x5a\x2a\x4d\x18", 4);
    // The length in four bytes, lowest first: "first" gives 05 00 00 00, and an empty content
    // gives a frame of just these eight bytes.
    for (int i = 0; i < 4; ++i) frame += static_cast<char>(content.size() >> (8 * i) & 0xff);
    frame += content;
    return frame;
}

constexpr const char* kGame = "[Event \"e\"]\n\n1. e4 e5 2. Nf3 *\n";

TEST(ZstdInput, WindowUpToTheLimitIsReadAndAboveItRefused) {
    TempDir dir;
    writeFile(dir / "game.pgn", kGame);
    ASSERT_EQ(runProgram({"game.pgn", "plain.inc"}, dir.path()).exitCode, 0);
    // 2^27 bytes is exactly the limit of 128 MB and must still pass. The game itself has only 31
    // bytes, so what counts is the window the frame declares, not how much it holds.
    for (int windowLog : {20, 27}) {
        writeFile(dir / "game.zst", zstdFrame(windowLog, kGame));
        const auto run = runProgram({"game.zst", "out.inc"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << windowLog << run.output;
        EXPECT_EQ(readFile(dir / "out.inc"), readFile(dir / "plain.inc"));
    }
    // One step further, 256 MB, is refused. The exit code is that of damaged input, but the
    // message says "cannot be decompressed", since the frame itself is well formed.
    writeFile(dir / "game.zst", zstdFrame(28, kGame));
    writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
    const auto run = runProgram({"game.zst", "out.inc"}, dir.path());
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.output,
              "\nConverting game.zst to out.inc, game #1, through move 999.0\nInput file game.zst cannot be "
              "decompressed: a zstd frame asks for a window above the limit of 128 MB");
    EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
}

TEST(ZstdInput, SkippableFramesArePassedOver) {
    TempDir dir;
    const std::string game = kGame;
    writeFile(dir / "game.pgn", game);
    ASSERT_EQ(runProgram({"game.pgn", "plain.inc"}, dir.path()).exitCode, 0);
    // The file opens with a skippable frame, so the format must be recognized from that kind of
    // frame too. The game is split after 20 bytes, in "1. e4 e|5", so the move has to be put
    // together across the empty frame in between.
    writeFile(dir / "game.zst", skippableFrame("first") + zstdFrame(20, game.substr(0, 20)) + skippableFrame("") +
                                    zstdFrame(20, game.substr(20)) + skippableFrame("last"));
    const auto run = runProgram({"game.zst", "out.inc"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readFile(dir / "out.inc"), readFile(dir / "plain.inc"));
}

// The start of an xz stream whose first block asks for an LZMA2 dictionary
// of the size `code` stands for (2^(code / 2 + 12) for an even code); the
// block's data does not follow.
std::string xzStart(unsigned char code) {
    // CRC32 as xz stores it: four bytes, lowest first. The flags and the block header each carry
    // one over their own bytes, and both must be right for the decoder to get as far as the
    // dictionary size.
    const auto crc = [](const std::string& bytes) {
        const std::uint32_t value = lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
        std::string le;
        for (int i = 0; i < 4; ++i) le += static_cast<char>(value >> (8 * i) & 0xff);
        return le;
    };
    // Both lengths here are given because the bytes include NULs, at which a plain literal would
    // end.
    const std::string flags("\0\x01", 2);  // CRC32 checks
    // Header size (12 bytes: 3 x 4 - 4), one filter, LZMA2 with one property byte, padding.
    std::string block("\x02\0\x21\x01", 4);
    block += static_cast<char>(code);
    // Four bytes, the code, three of padding and four of CRC make up the 12 bytes, a multiple of
    // four as the format requires.
    block += std::string(3, '\0');
    // The literal is split because "7" is a hex digit: written together, the escape would read on
    // as \xfd7. The length of 6 keeps the closing NUL.
    return std::string(
               "\xfd"
               "7zXZ\0",
               6) +
           flags + crc(flags) + block + crc(block);
}

// xz streams with each kind of check, and with several blocks, as threaded
// compression makes them.
TEST(XzInput, EveryCheckAndBlocksOfAnySize) {
    if (!haveTool("xz")) GTEST_SKIP() << "xz is not installed";
    TempDir dir;
    const std::string games = manyGames();
    writeFile(dir / "games.pgn", games);
    ASSERT_EQ(runProgram({"games.pgn", "plain.inc", "-g2999"}, dir.path()).exitCode, 0);
    for (const char* options : {"--check=none", "--check=crc32", "--check=crc64", "--check=sha256",
                                "--block-size=20000", "-T2 --block-size=65536 --check=crc32"}) {
        // Must live until compressed() returns, since Format keeps only the pointer. A block size
        // of 20000 cuts the roughly 400 kB into about 20 blocks, each with a check of its own.
        const std::string tool = std::string("xz -c ") + options;
        writeFile(dir / "games.xz", compressed(Format{"xz", tool.c_str(), ".xz", "stream"}, dir, games));
        const auto run = runProgram({"games.xz", "out.inc", "-g2999"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << options << run.output;
        EXPECT_EQ(readFile(dir / "out.inc"), readFile(dir / "plain.inc")) << options;
    }
}

TEST(XzInput, DictionaryAboveTheLimitIsRefused) {
    TempDir dir;
    // 22 / 2 + 12 = 23, so 2^23 bytes, which is within the limit. The decoder accepts the header
    // and then finds that the data stops, so the result is truncation and not a refusal.
    writeFile(dir / "small.xz", xzStart(22));  // 8 MiB
    // 32 / 2 + 12 = 28, so 2^28 bytes. The refusal must come from the header alone, before the
    // missing data is noticed.
    writeFile(dir / "large.xz", xzStart(32));  // 256 MiB
    const auto small = runProgram({"small.xz", "out.inc"}, dir.path());
    EXPECT_EQ(small.exitCode, 4);
    EXPECT_NE(small.output.find("\nInput file small.xz is damaged: xz data ends inside a stream"), std::string::npos)
        << small.output;
    const auto large = runProgram({"large.xz", "out.inc"}, dir.path());
    EXPECT_EQ(large.exitCode, 4);
    // Only the first digit of the size and the end of the message are fixed, which leaves the
    // exact figure open.
    EXPECT_TRUE(large.output.find("\nInput file large.xz cannot be decompressed: its xz data needs 2") !=
                    std::string::npos &&
                large.output.ends_with(" MB of memory, which is above the limit of 128 MB"))
        << large.output;
}

// The decoders fed in pieces of every size: what they give, and the
// checksums they leave to the reader, do not depend on where the pieces of
// input and output end, also across members.
TEST(Decoders, OutputDoesNotDependOnPieceSizes) {
    const std::string text = manyGames().substr(0, 40000);
    for (const Format& f : kFormats) {
        if (!haveTool(f.tool)) continue;
        TempDir dir;
        // Two members, with 15000 and 25000 decoded bytes, so the change from one to the next
        // falls inside the loop below for each piece size.
        const std::string data = compressed(f, dir, text.substr(0, 15000)) + compressed(f, dir, text.substr(15000));
        Compression format = detectCompression(reinterpret_cast<const unsigned char*>(data.data()), data.size());
        ASSERT_NE(format, Compression::None) << f.name;
        for (const std::size_t piece :
             {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{64}, std::size_t{4099}}) {
            const std::unique_ptr<Decoder> decoder = makeDecoder(format);
            // Null for a format whose decoder leaves no checksum to the caller; the code below
            // allows for both.
            const std::unique_ptr<ContentCheck> check = decoder->makeCheck();
            std::string out;
            std::vector<std::size_t> ends;  // where the checked members end in `out`
            // The output space is as small as the input piece, so with pieces of 1 each call can
            // take and give at most one byte.
            std::vector<unsigned char> buffer(piece);
            auto in = std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size());
            std::string problem;
            // A single call that neither takes nor gives a byte does not show that the decoder is
            // done, so the loop stops only after four of them in a row, or at a problem.
            for (int idle = 0; idle < 4 && problem.empty();) {
                auto part = in.subspan(0, std::min(piece, in.size()));
                const std::size_t before = part.size();
                std::span<unsigned char> space(buffer);
                // decode() moves the front of `part` and of `space` past what it used, so the
                // sizes left over tell how much was taken and written. If 10 of 64 bytes are left
                // in `part`, 54 were taken and the other 10 are offered again. The last argument
                // is true when no input follows this piece, also once `in` is empty.
                problem = decoder->decode(part, space, part.size() == in.size());
                in = in.subspan(before - part.size());
                const std::size_t written = buffer.size() - space.size();
                out.append(reinterpret_cast<const char*>(buffer.data()), written);
                // Must come before takeEnd() is asked: the last bytes of a member and its end can
                // come from the same call, and the checksum covers those bytes. It also needs
                // decode() to stop at a member's end, or bytes of the next one would be counted
                // in.
                if (check) check->add(std::span(buffer).first(written));
                const auto end = decoder->takeEnd();
                // The tools store a checksum by default in the formats that have a check here, so
                // an end without a stored one may come only from a decoder that gave none.
                if (end && end->check != UnitEnd::Check::Stored) {
                    EXPECT_FALSE(check) << f.name;
                }
                if (end && end->check == UnitEnd::Check::Stored) {
                    ASSERT_TRUE(check) << f.name;
                    // take() must also start the sum afresh, since the same object checks the
                    // second member.
                    EXPECT_EQ(check->take(), end->checksum) << f.name << " in pieces of " << piece;
                    ends.push_back(out.size());
                }
                idle = written == 0 && before == part.size() ? idle + 1 : 0;
            }
            EXPECT_EQ(problem, "") << f.name << " in pieces of " << piece;
            // Empty only if the input stopped between members; data that broke off inside one
            // would be reported here.
            EXPECT_EQ(decoder->endOfInput(), "") << f.name << " in pieces of " << piece;
            // Compared inside EXPECT_TRUE so that a failure prints the size reached instead of two
            // texts of 40000 bytes.
            EXPECT_TRUE(out == text) << f.name << " in pieces of " << piece << ": " << out.size() << " bytes";
            const std::vector<std::size_t> memberEnds{15000, text.size()};
            // A format with a check must report its ends at exactly 15000 and 40000 decoded bytes;
            // one without leaves the list empty.
            EXPECT_EQ(ends, check ? memberEnds : std::vector<std::size_t>()) << f.name << " in pieces of " << piece;
        }
    }
}

// A gzip member whose deflate data breaks off in a bad code: the library
// then reports more input left than it was given, which the decoder must
// not follow past its buffer.
TEST(Decoders, ABadCodeInGzipDataIsCorruptData) {
    // The length is given because the data contains NUL bytes.
    const std::string member(
        "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x8b\x76\x2d\x4b\xcd\x2b\x51\x50\x4a\x54\x8a\xe5\x8a\x0e\xca"
        "\x2f\xcd\x4b\x51\x50\x37\x04\xb2\xb9\x0c\xf5\x14\x52\x4d\x14\x9f\x52\x4d\x15\x8c\xf4\x14\xfc\xd2\x8c"
        "\x48\x31\x63\x27\x00\x00\x00",
        57);
    const auto bytes = std::span(reinterpret_cast<const unsigned char*>(member.data()), member.size());
    const std::unique_ptr<Decoder> decoder = makeGzipDecoder();
    std::vector<unsigned char> buffer(1 << 16);
    std::string problem;
    for (auto in = bytes; problem.empty() && !in.empty();) {
        std::span<unsigned char> out(buffer);
        problem = decoder->decode(in, out, true);
        // What is left must still be a tail of the member: same end, and a start no earlier than
        // the first byte. This is an ASSERT because another round with a span outside the data
        // would read foreign memory.
        ASSERT_TRUE(in.data() >= bytes.data() && in.data() + in.size() == bytes.data() + bytes.size());
        ASSERT_TRUE(out.data() >= buffer.data() && out.data() + out.size() == buffer.data() + buffer.size());
    }
    // The decoder gives only the second half of the message; the program puts "Input file" and the
    // name before it.
    EXPECT_EQ(problem, "is damaged: gzip data is corrupt");
}

// The formats whose checksums the reader of the decoded bytes computes, and
// where a member, frame or block keeps its checksum: gzip and zstd at a
// distance from the end, xz (0) in the block, before the stream's index.
struct Checksummed {
    // Refers into kFormats, which has static storage, so the reference stays valid throughout the
    // run.
    const Format& format;
    std::size_t fromEnd;
};

// bzip2, entry 2, is left out, since its checks are not left to the reader. A gzip member ends in
// a four-byte CRC32 and a four-byte length, so 8 from the end is the CRC's first byte; a zstd
// frame ends in its four-byte checksum.
const Checksummed kChecksummed[] = {{kFormats[0], 8}, {kFormats[1], 4}, {kFormats[3], 0}};

// `content` compressed as one unit, with a bit of its checksum flipped.
std::string brokenUnit(const Checksummed& c, const TempDir& dir, std::string_view content) {
    std::string unit = compressed(c.format, dir, content);
    std::size_t at = unit.size() - c.fromEnd;
    if (c.fromEnd == 0) {  // xz's CRC64, little-endian
        // Found by value: the CRC64 of the plain content is computed and looked up in the packed
        // bytes. That works only while `content` fits in one xz block, because the check is kept
        // per block.
        std::uint64_t crc = lzma_crc64(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), 0);
        std::string stored;
        for (int i = 0; i < 8; ++i, crc >>= 8) stored += static_cast<char>(crc & 0xff);
        // Searched from the back, since the check follows the compressed data. If it is not there,
        // `at` becomes npos, the expectation below fails and no byte is touched.
        at = unit.rfind(stored);
    }
    EXPECT_LT(at, unit.size()) << c.format.name;
    if (at < unit.size()) unit[at] = static_cast<char>(unit[at] ^ 1);
    return unit;
}

// `games` compressed as three units, split at `cut` and `end`, the second
// with its checksum broken.
std::string middleUnitBroken(const Checksummed& c, const TempDir& dir, const std::string& games, std::size_t cut,
                             std::size_t end) {
    return compressed(c.format, dir, games.substr(0, cut)) + brokenUnit(c, dir, games.substr(cut, end - cut)) +
           compressed(c.format, dir, games.substr(end));
}

TEST(Checksums, AMismatchIsDamageAfterTheBytesBeforeIt) {
    for (const Checksummed& c : kChecksummed) {
        const Format& f = c.format;
        if (!haveTool(f.tool)) continue;
        TempDir dir;
        const std::string games = manyGames();
        writeFile(dir / "games.pgn", games);
        // The damaged unit covers the second half up to three quarters, about games 1500 to 2250.
        // So game 3000 lies after it, game 1700 inside it and game 1000 before it.
        const std::size_t cut = games.size() / 2, end = games.size() * 3 / 4;
        // The suffix .bin names no format, so the content has to give it away.
        writeFile(dir / "games.bin", middleUnitBroken(c, dir, games, cut, end));
        writeFile(dir / "out.inc", "#declare S_Previous=1;  // previous output");
        // Game 3000 is itself in a good unit, but the way to it leads through the damaged one,
        // whose mismatch must end the run.
        const auto run = runProgram({"games.bin", "out.inc", "-g3000"}, dir.path());
        EXPECT_EQ(run.exitCode, 4) << f.name;
        EXPECT_EQ(run.output, std::string("\nConverting games.bin to out.inc, game #3000, through move 999.0\n") +
                                  "Input file games.bin is damaged: " + f.name + " data does not match its checksum");
        EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");

        // A game in the damaged member is damaged too; one in the member
        // before it is read as it is.
        const auto inside = runProgram({"games.bin", "out.inc", "-g1700"}, dir.path());
        EXPECT_EQ(inside.exitCode, 4) << f.name << inside.output;
        EXPECT_EQ(readFile(dir / "out.inc"), "#declare S_Previous=1;  // previous output");
        const auto before = runProgram({"games.bin", "before.inc", "-g1000"}, dir.path());
        EXPECT_EQ(before.exitCode, 0) << f.name << before.output;
        runProgram({"games.pgn", "plain.inc", "-g1000"}, dir.path());
        EXPECT_EQ(readFile(dir / "before.inc"), readFile(dir / "plain.inc")) << f.name;

        const auto list = runProgram({"--list", "games.bin"}, dir.path());
        EXPECT_EQ(list.exitCode, 4) << f.name;
        EXPECT_EQ(list.errors,
                  std::string("\nInput file games.bin is damaged: ") + f.name + " data does not match its checksum");
    }
}

// Where each game's bytes end in `games`: at the '[' of the next game, included.
std::vector<std::size_t> gameEnds(const std::string& games) {
    std::vector<std::size_t> ends;
    // The first search starts at 1 to pass over game 1's own tag and finds the '[' of game 2;
    // later ones find the newline before a '['. Adding 1 or 2 gives in both cases the offset just
    // after the '['. That byte belongs to the count because it shows that the game before is over.
    // The last game ends with the text, so there is one entry per game.
    for (std::size_t at = games.find("[Event ", 1); at != std::string::npos; at = games.find("\n[Event ", at + 1))
        ends.push_back(games[at] == '[' ? at + 1 : at + 2);
    ends.push_back(games.size());
    return ends;
}

// Many games, one file each, from data of a damaged unit: no game whose bytes
// came from it gets a file, its earlier file stays as it was, and nothing
// else is left behind; the games before it are written.
TEST(Checksums, ManyGamesFromADamagedUnitGetNoFile) {
    for (const Checksummed& c : kChecksummed) {
        const Format& f = c.format;
        if (!haveTool(f.tool)) continue;
        TempDir dir;
        const std::string games = manyGames();
        const std::vector<std::size_t> ends = gameEnds(games);
        writeFile(dir / "games.pgn", games);
        std::filesystem::create_directory(dir / "whole");
        // Reference files from the plain input, with {n} replaced by the game's number.
        ASSERT_EQ(runProgram({"games.pgn", "--games=all", "-o", "whole/{n}.inc"}, dir.path()).exitCode, 0);
        const std::size_t cut = games.size() / 3, end = games.size() * 2 / 3;
        struct Case {
            const char* name;
            std::string data;
            std::size_t good;  // the bytes known good, from the first
        };
        const Case cases[] = {
            {"the second of three units damaged", middleUnitBroken(c, dir, games, cut, end), cut},
            {"one unit, damaged", brokenUnit(c, dir, games), 0},
            {"one unit, good", compressed(f, dir, games), games.size()},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(f.name) + ": " + k.name);
            writeFile(dir / "games.bin", k.data);
            // Made anew for each case, or files written in the case before could pass for results
            // of this one.
            std::filesystem::remove_all(dir / "out");
            std::filesystem::create_directory(dir / "out");
            // Each game gets an earlier file with its own number in it, so a file that was
            // replaced, emptied or mixed up with another shows below.
            for (std::size_t g = 1; g <= ends.size(); ++g)
                writeFile(dir / ("out/" + std::to_string(g) + ".inc"),
                          "#declare S_Previous=" + std::to_string(g) + ";\n");
            const auto run = runProgram({"games.bin", "--games=all", "-o", "out/{n}.inc"}, dir.path());
            // `good` falls short of the whole text exactly in the two damaged cases.
            const bool damaged = k.good < games.size();
            EXPECT_EQ(run.exitCode, damaged ? 4 : 0) << run.output;
            const std::string damage =
                "\nInput file games.bin is damaged: " + std::string(f.name) + " data does not match its checksum";
            EXPECT_EQ(run.output.find(damage) != std::string::npos, damaged) << run.output;
            std::size_t written = 0;
            for (std::size_t g = 1; g <= ends.size(); ++g) {
                const std::string name = std::to_string(g) + ".inc";
                const std::string text = readFile(dir / ("out/" + name));
                // A game is written only if its last byte, the next game's '[' included, is within
                // the good part. A game that straddles the cut has bytes from the damaged unit and
                // must keep its earlier file.
                if (ends[g - 1] <= k.good) {
                    ++written;
                    EXPECT_EQ(text, readFile(dir / ("whole/" + name))) << g;
                } else {
                    EXPECT_EQ(text, "#declare S_Previous=" + std::to_string(g) + ";\n") << g;
                }
            }
            // The closing count must cover only the files really written, so it is 0 when the
            // single unit is damaged.
            EXPECT_TRUE(run.output.ends_with("\n" + groupedNumber(written) + " games written")) << run.output;
            // No temporary is left.
            const auto entries = std::filesystem::directory_iterator(dir / "out");
            EXPECT_EQ(
                static_cast<std::size_t>(std::distance(std::filesystem::begin(entries), std::filesystem::end(entries))),
                ends.size());
        }
    }
}

TEST(Checksums, AnEmptyMemberIsCheckedToo) {
    for (const Checksummed& c : kChecksummed) {
        const Format& f = c.format;
        if (!haveTool(f.tool)) continue;
        TempDir dir;
        const std::string empty = compressed(f, dir, "");
        // Empty units before and after the game: the first must not be taken for the end of the
        // data, and neither may upset the check of the unit between them.
        writeFile(dir / "game.bin", empty + compressed(f, dir, kGame) + empty);
        writeFile(dir / "game.pgn", kGame);
        ASSERT_EQ(runProgram({"game.pgn", "plain.inc"}, dir.path()).exitCode, 0);
        const auto run = runProgram({"game.bin", "out.inc"}, dir.path());
        EXPECT_EQ(run.exitCode, 0) << f.name << run.output;
        EXPECT_EQ(readFile(dir / "out.inc"), readFile(dir / "plain.inc")) << f.name;

        // Its end comes without a decoded byte, as where a member's last
        // bytes filled the reader's buffer. (An empty xz stream has no block.)
        if (c.fromEnd == 0) continue;
        // The whole file is one empty unit, so the mismatch must be noticed although no decoded
        // byte ever reaches the reader.
        writeFile(dir / "game.bin", brokenUnit(c, dir, ""));
        const auto list = runProgram({"--list", "game.bin"}, dir.path());
        EXPECT_EQ(list.exitCode, 4) << f.name;
        EXPECT_EQ(list.errors,
                  std::string("\nInput file game.bin is damaged: ") + f.name + " data does not match its checksum");
    }
}

TEST(ZstdInput, FramesWithoutAChecksumAreRead) {
    if (!haveTool("zstd")) GTEST_SKIP() << "zstd is not installed";
    TempDir dir;
    const std::string games = manyGames();
    writeFile(dir / "games.pgn", games);
    const Format noCheck{"zstd", "zstd -q -c --no-check", ".zst", "frame"};
    // Frames of 1000 bytes, 50000 bytes and the rest, only the middle one with a checksum. The
    // bytes of the unchecked first frame must not be counted into the sum of the second.
    writeFile(dir / "games.zst", compressed(noCheck, dir, games.substr(0, 1000)) +
                                     compressed(kFormats[1], dir, games.substr(1000, 50000)) +
                                     compressed(noCheck, dir, games.substr(51000)));
    ASSERT_EQ(runProgram({"games.pgn", "plain.inc", "-g2999"}, dir.path()).exitCode, 0);
    const auto run = runProgram({"games.zst", "out.inc", "-g2999"}, dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(readFile(dir / "out.inc"), readFile(dir / "plain.inc"));
}

TEST(StandardStreams, OutputDashWritesTheIncludeFileAloneToStandardOutput) {
    TempDir dir;
    writeFile(dir / "games.pgn", manyGames());
    // -x is unknown to the program and serves to provoke a message, which must not get into the
    // include file.
    ASSERT_EQ(runProgram({"games.pgn", "plain.inc", "-g5", "-x"}, dir.path()).exitCode, 0);
    const auto run = runProgram({"games.pgn", "-", "-g5", "-x"}, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, readFile(dir / "plain.inc"));
    EXPECT_EQ(run.errors,
              "\nIgnoring unknown flag -x\nConverting games.pgn to standard output, game #5, through move 999.0");

    // A missing game has its own exit code, 3, and must leave standard output empty, so that a
    // reader of the pipe gets no partial file.
    const auto failing = runProgram({"games.pgn", "-", "-g3001"}, dir.path());
    EXPECT_EQ(failing.exitCode, 3);
    EXPECT_EQ(failing.output, "");
    EXPECT_EQ(failing.errors,
              "\nConverting games.pgn to standard output, game #3001, through move 999.0\nGame #3001 does not exist "
              "in this file, which holds 3000 games");
    // Shows that "-" was not created as a file and that nothing temporary stayed behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"games.pgn", "plain.inc"}));
}

TEST(StandardStreams, StandardInputToStandardOutput) {
    TempDir dir;
    writeFile(dir / "games.pgn", manyGames());
    ASSERT_EQ(runProgram({"games.pgn", "plain.inc", "-g7"}, dir.path()).exitCode, 0);
    // With both streams in use, the include file alone is on standard output and the banner goes
    // to the error stream.
    const auto run = runProgram({"-", "-", "-g7"}, dir.path(), RunLimits{.standardInput = dir / "games.pgn"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, readFile(dir / "plain.inc"));
    EXPECT_EQ(run.errors, "\nConverting standard input to standard output, game #7, through move 999.0");
}

TEST(StandardStreams, StandardInputRedirectedFromTheOutputFileIsRefused) {
    TempDir dir;
    writeFile(dir / "games.pgn", kGame);
    // The two arguments, "-" and "games.pgn", look unrelated, so comparing names could not reveal
    // that they are one file. The refusal must come before the output is opened for writing, or
    // the input would be emptied; the comparison of the content shows that it was not.
    const auto run = runProgram({"-", "games.pgn"}, dir.path(), RunLimits{.standardInput = dir / "games.pgn"});
    EXPECT_EQ(run.exitCode, 252);
    EXPECT_EQ(readFile(dir / "games.pgn"), kGame);
}

}  // namespace
}  // namespace kelvast
