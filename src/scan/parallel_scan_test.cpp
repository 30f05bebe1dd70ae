// The scan of a regular file in chunks on several threads gives exactly what
// the scan of the whole input in one stream gives, wherever the chunks are cut:
// inside a tag line or a comment, between CR and LF, in a multi-byte
// character. Locating every game and listing them all are compared, and the
// list (which walks every byte) must number the games as locating (which
// passes most bytes by masks) does.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "input/input_buffer.h"
#include "lending_source.h"
#include "scan/chunk_reader.h"
#include "scan/game_list.h"
#include "scan/game_locator.h"
#include "scan/game_scan.h"
#include "text_file.h"

namespace kelvast {
namespace {

using testing::TextFile;

// What locating game g gives, as one string for comparison.
std::string dump(const GameLocation& where) {
    std::string text = std::to_string(static_cast<int>(where.status)) + " passed " + std::to_string(where.gamesPassed);
    if (where.status != GameLocation::Status::Found) return text;
    text += " at " + std::to_string(where.movetextOffset) + (where.atLineStart ? " line start" : " in line");
    for (const Tag& t : where.tags) text += " [" + t.name + "=" + t.value + "]";
    return text;
}

std::string listOf(const TextFile& file, unsigned threads, std::size_t chunkSize) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    ListStatus status = ListStatus::Done;
    if (threads == 0) {
        InputBuffer in(file.rewound(), 1 << 16);
        status = listGames(in, out);
    } else {
        status = listGamesInFile(file.fd(), out, threads, chunkSize);
    }
    std::fclose(out);
    std::string list(text, size);
    std::free(text);
    EXPECT_EQ(status, ListStatus::Done);
    return list;
}

// The same through a stream with a descriptor, which the list is written to
// directly.
std::string listThroughFile(const TextFile& file, unsigned threads, std::size_t chunkSize) {
    std::FILE* out = std::tmpfile();
    EXPECT_EQ(listGamesInFile(file.fd(), out, threads, chunkSize), ListStatus::Done);
    std::fflush(out);
    std::string list;
    std::rewind(out);
    char block[4096];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, out)) > 0;) list.append(block, n);
    std::fclose(out);
    return list;
}

std::string sequentialLocate(const TextFile& file, std::uint64_t g) {
    InputBuffer in(file.rewound(), 1 << 16);
    const GameLocation where = locateGame(in, g);
    std::string text = dump(where);
    // The input stands at the start of the movetext.
    if (where.status == GameLocation::Status::Found) {
        EXPECT_EQ(in.offset(), where.movetextOffset) << text;
    }
    return text;
}

// Expects every chunk size to give the answers of the sequential scan.
void expectSameForEveryCut(const std::string& text, std::size_t maxChunk) {
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    std::uint64_t games = 0;
    for (char c : list) games += c == '\n';
    games -= 1;  // the header line
    std::vector<std::string> located;
    for (std::uint64_t g = 1; g <= games + 1; ++g) located.push_back(sequentialLocate(file, g));
    // The list numbers as locating does: games 1 to N are there, N + 1 is not.
    for (std::uint64_t g = 1; g <= games; ++g)
        EXPECT_EQ(located[g - 1].rfind("0 ", 0), 0u) << "game " << g << ": " << located[g - 1];
    EXPECT_EQ(located[games].rfind("1 ", 0), 0u) << located[games];
    // Bytes lent by a source in blocks of any size are scanned as one stream.
    for (std::size_t block : {1, 2, 3, 63, 64, 65, 128}) {
        for (std::uint64_t g = 1; g <= games + 1; ++g) {
            testing::LendingSource source(text, block);
            InputBuffer in(source);
            EXPECT_EQ(dump(locateGame(in, g)), located[g - 1]) << "game " << g << ", blocks of " << block;
        }
    }

    for (std::size_t chunk = 1; chunk <= maxChunk; ++chunk) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        EXPECT_EQ(chunk % 5 ? listOf(file, 3, chunk) : listThroughFile(file, 3, chunk), list);
        for (std::uint64_t g = 1; g <= games + 1; ++g)
            EXPECT_EQ(dump(locateGameInFile(file.fd(), g, 3, nullptr, nullptr, chunk)), located[g - 1]) << "game " << g;
    }
}

// Small files of the forms that move game boundaries, each cut at every byte
// (chunk sizes from one byte to the whole file, which includes every cut into
// two and into three equal chunks).
TEST(ParallelScan, SameAsSequentialWhereverTheChunksAreCut) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"TagsAndMovesOnOneLine",
         "[Event \"a\"] 1. e4 e5 *\n[Event \"b\"][Site \"s\"] {c} 1. d4 *\n[Event \"c\"] ; note\n\n1. c4 *\n"},
        {"IndentedTagLines", " [Event \"a\"]\n\t[Site \"b\"]\n\n1. e4 e5\n  [Event \"c\"]\n\n1. d4 (1. c4) *\n"},
        {"CommentsHidingTagLines",
         "[Event \"a\"]\n\n1. e4 {x\n[Event \"no\"]\n  [Event \"no\"]\n} e5 1-0\n\n[White \"b\"]\n\n1. d4 {[%clk 0:01]}"
         " d5 *\n"},
        {"EscapesAndBracketsInValues",
         "[Event \"a ] \\\" b\"]\n[Site \"x\\\\\"] 1. e4 *\n[Event \"[\"]\n\n1. d4 *\n[Event \"bad] e4\n\n*\n"},
        {"CarriageReturnsAndUtf8",
         "\xEF\xBB\xBF[White \"L\xC3\xA9vy\"]\r\n\r\n1. e4 e5 1-0\r\n\r\n[Black \"\xE2\x99\x9E\"]\r\n\r\n1. d4 *\r\n"},
        {"RestOfLineAndEscapeLines",
         "[Event \"a\"]\n% {\n; {\n\n1. e4 ; {\n%{\ne5 *\n[Event \"b\"]\n\n1. d4 { ; } d5 *\n"},
        {"VariationsAcrossLines",
         "[Event \"a\"]\n\n1. e4 (1. d4 d5 (1... Nf6\n2. c4)) e5 2. Nf3 $1 !? 0-0 -- 1/2-1/2\n[Event \"b\"]\n\n*\n"},
        {"NoTagsAndLastLineWithoutLineFeed", "1. e4 e5 *\n\n[Event \"b\"]\n\n1. d4 *\n\n[Event \"c\"]"},
        {"TagsAndMovesOnTheLastLineWithoutLineFeed", "1. e4 e5 *\n[Event \"b\"] 1. d4 *\n[Event \"c\"] 1. c4"},
        {"JoinedFilesWithByteOrderMarks",
         "[Event \"a\"]\n\n1. e4 *\n\xEF\xBB\xBF[Event \"b\"]\n\n1. d4 *\n\xEF\xBB[Event \"no\"]\n\xEF*\n"},
        // Short tag lines share 64-byte blocks with lines of other forms,
        // which hold movetext or need the walk.
        {"TagLinesOfOtherFormsInOneBlock",
         "[A \"1\"]\n[B \"b\" c\"] 1. e4\n[C \"2\"]\n\n1. d4 *\n[D \"3\"]\n[E \"4\"] e4 *\n[F \"5\"]\r\n[G "
         "\"6\"]\r\n\r\n1. c4 *\n[H \"x\"]x\"]\n\n*\n[I \"\"]\n[J \"a\" \"b\"]\n[K]\n[L \"c\"]]\n\n1. a3 *\n"},
        {"HeaderEndsTheInput", "[Event \"a\"]\n\n1. e4 *\n[Event \"b\"]\n[Site \"c\"]\n"},
        // Headers and movetext longer than several 64-byte blocks.
        {"LongHeadersAndMovetext",
         "[Event \"Spring Open\"]\n[Site \"Reykjavik\"]\n[Date \"1990.01.01\"]\n[Round \"1\"]\n[White \"A, B\"]\n"
         "[Black \"C, D\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 Nc6 3. Bb5 a6 4. Ba4 Nf6 5. O-O Be7 6. Re1 b5 7. Bb3 "
         "d6\n"
         "8. c3 O-O 9. h3 Nb8 10. d4 Nbd7 1-0\n\n[Event \"Spring Open\"]\n[Site \"Reykjavik\"]\n[Date \"1990.01.02\"]\n"
         "[Round \"2\"]\n[White \"E, F\"]\n[Black \"G, H\"] 1. d4 d5 2. c4 e6 3. Nc3 Nf6 4. Bg5 Be7 *\n[Event \"x\"]\n"
         "[Site \"y\"]\n[Date \"1990.01.03\"]\n[Round \"3\"]\n[White \"I\"]\n[Black \"J\"]\n[Result \"*\"]\n[ECO "
         "\"A00\"]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameForEveryCut(c.text, c.text.size());
    }
}

// Comments (and a tag value) longer than many chunks, with tag lines,
// braces of the other kind and line starts inside them.
TEST(ParallelScan, CommentsOverManyChunks) {
    std::string comment;
    for (int i = 0; i < 60; ++i) comment += "[Event \"not a game\"]\n  [Site \"nor this\"] ; % ( ) \" \\\n";
    const std::string text = "[Event \"a\"]\n\n1. e4 {" + comment + "} e5 *\n[Event \"b\"]\n\n1. d4 {" + comment +
                             "\n} d5 *\n[Event \"" + std::string(3000, 'v') + "\"] 1. c4 *\n;" + comment +
                             "[Event \"d\"]\n\n1. Nf3 *\n";
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 5);
    for (std::size_t chunk : {7, 64, 97, 1000}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        EXPECT_EQ(listOf(file, 4, chunk), list);
        for (std::uint64_t g = 1; g <= 5; ++g)
            EXPECT_EQ(dump(locateGameInFile(file.fd(), g, 4, nullptr, nullptr, chunk)), sequentialLocate(file, g));
    }
}

// Movetext lines longer than the head a chunk's scan keeps for the join, so
// that the join reads those heads again.
TEST(ParallelScan, LinesLongerThanTheKeptHead) {
    std::string line;
    for (int move = 1; line.size() < 3 * kKeptHead; ++move)
        line += std::to_string(move) + ". Nf3 { [%clk 0:03:00] } Nf6 { [%clk 0:03:00] } 2. Ng1 Ng8 ";
    std::string text;
    for (const char* event : {"a", "b", "c"}) text += std::string("[Event \"") + event + "\"]\n\n" + line + "*\n\n";
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 4);
    for (std::size_t chunk : {kKeptHead + 1000, 2 * kKeptHead + 7, 5 * kKeptHead}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        EXPECT_EQ(listOf(file, 3, chunk), list);
        for (std::uint64_t g = 1; g <= 4; ++g)
            EXPECT_EQ(dump(locateGameInFile(file.fd(), g, 3, nullptr, nullptr, chunk)), sequentialLocate(file, g));
    }
}

// A job that runs out of memory in a scan (on a worker or the calling thread)
// or in the join ends the read with that exception on the calling thread,
// after every worker has ended, instead of ending the process or leaving the
// join waiting.
TEST(ChunkReader, ExceptionOfAJobReachesTheCaller) {
    struct Failing final : ChunkJob {
        bool inScan;
        explicit Failing(bool scan) : inScan(scan) {}
        void scan(std::size_t, const Chunk& chunk) override {
            if (inScan && chunk.offset == 5 * 64) throw std::bad_alloc();
        }
        bool join(std::size_t, const Chunk& chunk) override {
            if (!inScan && chunk.offset == 7 * 64) throw std::bad_alloc();
            return true;
        }
        bool scanAndJoin(const Chunk& chunk) override {
            if (chunk.offset == (inScan ? 5 : 7) * 64) throw std::bad_alloc();
            return true;
        }
        std::size_t slots() const override { return 12; }
    };
    const TextFile file(std::string(64 * 40, 'x'));
    for (unsigned threads : {1, 3}) {
        for (bool inScan : {true, false}) {
            Failing job(inScan);
            EXPECT_THROW(readChunks(file.fd(), 0, 64 * 40, threads, 64, job), std::bad_alloc)
                << (inScan ? "scan" : "join") << " on " << threads << " threads";
        }
    }
}

// Holds up the first worker that scans a chunk, inside that chunk, until the
// join has ended, or has gone well past it while another worker scanned a
// chunk (or 5 seconds have gone by: a join that waits for the held chunk does
// not go on), and counts the chunks the other threads scan meanwhile.
// With `workersSeen` above 0 the join, once it has joined its first chunk,
// waits (at most 5 seconds) for a worker to be held and, with 2, for another
// to scan a chunk meanwhile: on a busy machine the workers might otherwise
// start only once the join has scanned everything itself.
class HeldWorker {
public:
    explicit HeldWorker(unsigned workersSeen = 0) : workersSeen_(workersSeen) {
        hooks_.beforeScan = [](std::uint64_t chunk, void* self) { static_cast<HeldWorker*>(self)->beforeScan(chunk); };
        hooks_.afterJoin = [](std::uint64_t chunk, bool last, void* self) {
            static_cast<HeldWorker*>(self)->afterJoin(chunk, last);
        };
        hooks_.context = this;
        setChunkHooks(&hooks_);
    }
    ~HeldWorker() { setChunkHooks(nullptr); }

    bool held() const { return held_ != kNone; }
    // The join went on past the held chunk, or to its end, while its worker was held up.
    bool joinWentOn() const { return joinWentOn_; }
    std::uint64_t scannedMeanwhile() const { return scannedMeanwhile_; }

private:
    static constexpr std::uint64_t kNone = UINT64_MAX;

    void beforeScan(std::uint64_t chunk) {
        std::unique_lock lock(mutex_);
        if (held_ != kNone) {
            if (holding_) {
                ++scannedMeanwhile_;
                changed_.notify_all();
            }
            return;
        }
        held_ = chunk;
        holding_ = true;
        changed_.notify_all();
        joinWentOn_ = changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            return ended_ || (joined_ > chunk + 10 && scannedMeanwhile_ > 0);
        });
        holding_ = false;
    }
    void afterJoin(std::uint64_t chunk, bool last) {
        std::unique_lock lock(mutex_);
        if (workersSeen_ > 0 && !ended_ && joined_ == 0) {
            changed_.wait_for(lock, std::chrono::seconds(5), [&] {
                return held_ != kNone && (workersSeen_ < 2 || scannedMeanwhile_ > 0);
            });
        }
        joined_ = chunk + 1;
        ended_ = last;
        changed_.notify_all();
    }

    const unsigned workersSeen_;
    ChunkHooks hooks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t held_ = kNone;
    bool holding_ = false;
    bool joinWentOn_ = false;
    bool ended_ = false;
    std::uint64_t joined_ = 0;
    std::uint64_t scannedMeanwhile_ = 0;
};

// A worker that the system stops inside a chunk (here a test hook puts it to
// sleep) holds up neither the other workers nor the join, which scans that
// chunk itself; the result is the one of the sequential scan.
TEST(ChunkReader, AWorkerHeldUpInsideAChunkHoldsNothingUp) {
    std::string text;
    for (int g = 0; g < 2000; ++g)
        text += "[Event \"e" + std::to_string(g) + "\"]\n[White \"w\"]\n\n1. e4 {c} e5 (1... c5) 2. Nf3 *\n\n";
    const TextFile file(text);
    constexpr std::size_t kChunk = 256;
    const std::string list = listOf(file, 0, 0);
    for (unsigned threads : {2, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        for (bool throughFile : {false, true}) {
            HeldWorker hold(threads > 2 ? 2 : 1);  // two threads have one worker only
            EXPECT_EQ(throughFile ? listThroughFile(file, threads, kChunk) : listOf(file, threads, kChunk), list);
            ASSERT_TRUE(hold.held());
            EXPECT_TRUE(hold.joinWentOn());
            if (threads > 2) {
                EXPECT_GT(hold.scannedMeanwhile(), 0u);
            }
        }
        for (std::uint64_t g : {1000, 2000, 2001}) {
            HeldWorker hold;
            EXPECT_EQ(dump(locateGameInFile(file.fd(), g, threads, nullptr, nullptr, kChunk)),
                      sequentialLocate(file, g))
                << "game " << g;
            if (hold.held()) {
                EXPECT_TRUE(hold.joinWentOn()) << "game " << g;
            }
        }
    }
}

// Owners that are late for many chunks, whose results the join drops as it
// scans those chunks itself, change nothing either.
TEST(ChunkReader, LateOwnersChangeNothing) {
    std::string text;
    for (int g = 0; g < 40; ++g)
        text += "[Event \"e" + std::to_string(g) +
                "\"]\r\n[Site \"x ] y\"] ; c\n\n1. e4 {[Event \"no\"]\n} e5 (1... c5\n2. Nf3)"
                " 2. Nf3 ; }\n%{\n*\n\n";
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    std::vector<std::string> located;
    for (std::uint64_t g = 1; g <= 41; ++g) located.push_back(sequentialLocate(file, g));
    ChunkHooks late;
    late.beforeScan = [](std::uint64_t chunk, void*) {
        if (chunk % 4 == 1) std::this_thread::sleep_for(std::chrono::microseconds(300));
    };
    setChunkHooks(&late);
    for (std::size_t chunk : {7, 64, 97}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk) + " bytes");
        EXPECT_EQ(listOf(file, 4, chunk), list);
        EXPECT_EQ(listThroughFile(file, 4, chunk), list);
        for (std::uint64_t g = 1; g <= 41; ++g)
            EXPECT_EQ(dump(locateGameInFile(file.fd(), g, 4, nullptr, nullptr, chunk)), located[g - 1]) << "game " << g;
    }
    setChunkHooks(nullptr);
}

// Changes the file once, from the first worker that scans a chunk.
struct FileChange {
    int fd;
    std::function<void(int)> change;
    std::atomic<bool> done{false};
    ChunkHooks hooks;
    explicit FileChange(int file, std::function<void(int)> how) : fd(file), change(std::move(how)) {
        hooks.beforeScan = [](std::uint64_t, void* self) {
            auto* c = static_cast<FileChange*>(self);
            if (!c->done.exchange(true)) c->change(c->fd);
        };
        hooks.context = this;
        setChunkHooks(&hooks);
    }
    ~FileChange() { setChunkHooks(nullptr); }
};

std::string gamesText(int games) {
    std::string text;
    for (int g = 0; g < games; ++g) text += "[Event \"e" + std::to_string(g) + "\"]\n\n1. e4 e5 2. Nf3 *\n\n";
    return text;
}

// A file that grows while it is scanned is read as far as it went when the
// scan began.
TEST(ParallelScan, AFileThatGrowsIsReadAsItWas) {
    const std::string text = gamesText(3000);
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    const std::string last = sequentialLocate(file, 3000), missing = sequentialLocate(file, 3001);
    const std::string more = gamesText(500);
    const auto grow = [&](int fd) {
        EXPECT_EQ(::pwrite(fd, more.data(), more.size(), static_cast<off_t>(::lseek(fd, 0, SEEK_END))),
                  static_cast<ssize_t>(more.size()));
    };
    bool changed = false;
    for (int attempt = 0; attempt < 5 && !changed; ++attempt) {
        ASSERT_EQ(::ftruncate(file.fd(), static_cast<off_t>(text.size())), 0);
        FileChange change(file.fd(), grow);
        EXPECT_EQ(listThroughFile(file, 4, 512), list);
        changed = change.done;
    }
    EXPECT_TRUE(changed);
    for (const auto& [g, expected] : {std::pair{3000, last}, std::pair{3001, missing}}) {
        ASSERT_EQ(::ftruncate(file.fd(), static_cast<off_t>(text.size())), 0);
        FileChange change(file.fd(), grow);
        EXPECT_EQ(dump(locateGameInFile(file.fd(), g, 4, nullptr, nullptr, 512)), expected) << "game " << g;
    }
}

// A file that shrinks while it is scanned ends the scan at the first chunk
// that comes short: the list is the one of the file up to there, however
// the threads were cut off.
TEST(ParallelScan, AFileThatShrinksEndsAtItsShortChunk) {
    const std::string text = gamesText(3000);
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    for (int attempt = 0; attempt < 5; ++attempt) {
        ASSERT_EQ(::pwrite(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        std::string shrunk;
        {
            FileChange change(file.fd(),
                              [&](int fd) { EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(text.size() / 3)), 0); });
            shrunk = listThroughFile(file, 4, 512);
            if (!change.done) continue;
        }
        // Every line but the last, which may be of a game cut short, is the full list's.
        const std::size_t lastLine = shrunk.rfind('\n', shrunk.size() - 2);
        ASSERT_NE(lastLine, std::string::npos);
        EXPECT_EQ(list.compare(0, lastLine + 1, shrunk, 0, lastLine + 1), 0);
        EXPECT_LT(shrunk.size(), list.size());
        // Locating a game past the cut finds it where it was, if the chunks
        // up to it were read before the cut, or finds it missing.
        ASSERT_EQ(::pwrite(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
        FileChange change(file.fd(),
                          [&](int fd) { EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(text.size() / 3)), 0); });
        const GameLocation where = locateGameInFile(file.fd(), 2500, 4, nullptr, nullptr, 512);
        EXPECT_NE(where.status, GameLocation::Status::ReadError);
        if (where.status == GameLocation::Status::Found) {
            ASSERT_EQ(::pwrite(file.fd(), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
            EXPECT_EQ(dump(where), sequentialLocate(file, 2500));
        }
    }
}

// Chunks of more lines than one write gathers, numbered across a power of ten.
TEST(ParallelScan, ChunksOfManyLines) {
    std::string text;
    for (int g = 0; g < 12000; ++g) text += "[W \"" + std::to_string(g % 7) + "\"]\n*\n";
    const TextFile file(text);
    const std::string list = listOf(file, 0, 0);
    ASSERT_EQ(std::count(list.begin(), list.end(), '\n'), 12001);
    for (std::size_t chunk : {4096, 16384, 65536}) {
        EXPECT_EQ(listThroughFile(file, 3, chunk), list) << "chunks of " << chunk << " bytes";
        EXPECT_EQ(listOf(file, 3, chunk), list) << "chunks of " << chunk << " bytes";
    }
}

}  // namespace
}  // namespace kelvast
