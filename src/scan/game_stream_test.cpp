// The stream of games hands on each game's bytes whole, however the input
// comes in pieces, and counts the games as --list counts them.
#include "scan/game_stream.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lending_source.h"
#include "scan/game_list.h"

namespace kelvast {
namespace {

// Gathers each game's pieces into one string and keeps it only when the stream says the game
// counts, so `games` can be compared with the expected bytes directly.
struct Collect final : GameSink {
    std::uint64_t from = 1;  // the first game wanted
    std::vector<std::string> games;
    std::string current;
    bool wants(std::uint64_t game) override {
        // Asked once as each game begins, wanted or not, so this also drops the bytes of a last
        // game that did not count.
        current.clear();
        return game >= from;
    }
    void bytes(const unsigned char* p, std::size_t n) override { current.append(reinterpret_cast<const char*>(p), n); }
    bool ends(std::uint64_t, bool exists) override {
        if (exists) games.push_back(current);
        // Never ends the stream itself: only the end of the input, a read error or the `last`
        // given to streamGames can.
        return true;
    }
};

// The number of games --list finds in `text`.
std::uint64_t listed(const std::string& text) {
    testing::LendingSource source(text, 1 << 16);
    InputBuffer in(source);
    char* rows = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&rows, &size);
    listGames(in, out);
    // The stream sets `rows` and `size` for good only when it is flushed or closed, so both are
    // read after this; the memory is then the caller's to free.
    std::fclose(out);
    const std::string list(rows, size);
    std::free(rows);
    return static_cast<std::uint64_t>(std::count(list.begin(), list.end(), '\n')) - 1;  // less the header
}

// An input and the bytes expected for each game that counts. The '[' that begins a later game
// stands twice, at the end of one string and at the start of the next.
struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> games;
};

TEST(GameStream, HandsOnEachGameUpToTheNextOnesBracket) {
    const std::string bom = "\xEF\xBB\xBF";
    // The stream opens game 1 before it reads anything. In the first two inputs neither tag text
    // nor movetext comes, so that game ends with `exists` false and the count is 0.
    const Case cases[] = {
        {"empty", "", {}},
        {"only empty lines", "\n\n  \n", {}},
        {"one game without tags", "1. e4 e5 *\n", {"1. e4 e5 *\n"}},
        {"two games",
         "[A \"1\"]\n\n1. e4 *\n\n[B \"2\"]\n1. d4 *\n",
         {"[A \"1\"]\n\n1. e4 *\n\n[", "[B \"2\"]\n1. d4 *\n"}},
        {"a byte-order mark stays with the first game",
         bom + "[A \"1\"]\n1. e4 *\n[B \"2\"]\n1. d4 *\n",
         {bom + "[A \"1\"]\n1. e4 *\n[", "[B \"2\"]\n1. d4 *\n"}},
        {"an indented tag line",
         "[A \"1\"]\n1. e4 *\n  [B \"2\"]\n1. d4 *\n",
         {"[A \"1\"]\n1. e4 *\n  [", "[B \"2\"]\n1. d4 *\n"}},
        {"a bracket line inside a comment",
         "[A \"1\"]\n1. e4 {see\n[B \"2\"]} e5 *\n",
         {"[A \"1\"]\n1. e4 {see\n[B \"2\"]} e5 *\n"}},
        {"no result before the next game",
         "[A \"1\"]\n1. e4 e5\n[B \"2\"]\n1. d4 *",
         {"[A \"1\"]\n1. e4 e5\n[", "[B \"2\"]\n1. d4 *"}},
        {"a last game begun on a last line without a line feed does not count",
         "[A \"1\"]\n1. e4 *\n[B \"2\"]",
         {"[A \"1\"]\n1. e4 *\n["}},
        {"... unless its moves begin there",
         "[A \"1\"]\n1. e4 *\n[B \"2\"] 1. d4 *",
         {"[A \"1\"]\n1. e4 *\n[", "[B \"2\"] 1. d4 *"}},
        {"a header without moves at the end",
         "[A \"1\"]\n1. e4 *\n[B \"2\"]\n",
         {"[A \"1\"]\n1. e4 *\n[", "[B \"2\"]\n"}},
    };
    for (const Case& c : cases) {
        // Pieces of every size up to a few bytes cut the input everywhere.
        for (const std::size_t block :
             {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{1} << 16}) {
            // Reading uses up the source, so each size starts afresh. Pieces of one or two bytes
            // also split the three-byte mark.
            testing::LendingSource source(c.input, block);
            InputBuffer in(source);
            Collect sink;
            const GameStreamEnd end = streamGames(in, sink, kToTheLastGame);
            EXPECT_EQ(end.status, GameStreamEnd::Status::Done) << c.name;
            EXPECT_EQ(sink.games, c.games) << c.name << ", in pieces of " << block;
            EXPECT_EQ(end.games, c.games.size()) << c.name;
        }
        // Checked once per input, as the listing reads in pieces of one fixed size.
        EXPECT_EQ(listed(c.input), c.games.size()) << c.name;
    }
}

TEST(GameStream, StopsOnceTheLastGameWantedIsComplete) {
    std::string input;
    for (int g = 1; g <= 5; ++g) input += "[Round \"" + std::to_string(g) + "\"]\n1. e4 e5 *\n\n";
    testing::LendingSource source(input, 1 << 16);
    InputBuffer in(source);
    Collect sink;
    sink.from = 2;
    // Game 1 is passed over without its bytes being handed on. Game 3 is complete at the '[' of
    // game 4, where the stream returns before asking whether game 4 is wanted.
    const GameStreamEnd end = streamGames(in, sink, 3);
    EXPECT_EQ(end.status, GameStreamEnd::Status::Stopped);
    // Fatal on failure, as the lines below index both games.
    ASSERT_EQ(sink.games.size(), 2u);
    EXPECT_EQ(sink.games[0], "[Round \"2\"]\n1. e4 e5 *\n\n[");
    EXPECT_EQ(sink.games[1], "[Round \"3\"]\n1. e4 e5 *\n\n[");
}

}  // namespace
}  // namespace kelvast
