/*
 * Tests of the console channel, the one object that ConsoleChannel() returns on every call, each
 * run on a fake platform that records the size of every write, the bytes that reach standard
 * output, a log of opens and any injected write faults. To a file or pipe the channel sends full
 * 128-byte blocks as they fill and the rest at Flush; to a character device it also writes at each
 * EndLine. Standard output is opened at the first write, not before. A failed open or a refused
 * write leaves a pending error code, and a refused block loses its bytes and the rest of that
 * write.
 */
#include "run/console_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pending_error.h"
#include "fake_platform.h"

namespace karsvren {
namespace {

using testing::TFakePlatformScope;
using Sizes = std::vector<std::size_t>;

// Writes `lines` lines of `width` bytes each through the one channel.
void WriteLines(int lines, std::size_t width) {
  for (int line = 0; line < lines; ++line) {
    // Each line repeats one letter, going from 'a' to 'z' and then starting over.
    ConsoleChannel().WriteText(std::string(width, static_cast<char>('a' + line % 26)));
    ConsoleChannel().EndLine();
  }
}

TEST(ConsoleChannel, ToAFileOrPipeWritesBlocksOf128AndTheRestAtClose) {
  TFakePlatformScope scope;
  // Ten lines of 40 bytes plus "\r\n" are 420 bytes: three full blocks of 128 (384) go out at
  // once, and 36 stay buffered until Flush.
  WriteLines(10, 40);  // 420 bytes
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{128, 128, 128}));
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{128, 128, 128, 36}));
  EXPECT_EQ(scope.Fake().Stdout.size(), 420u);
  EXPECT_EQ(scope.Fake().Stdout.substr(0, 42), std::string(40, 'a') + "\r\n");
  EXPECT_EQ(PendingError(), 0);
}

TEST(ConsoleChannel, ToACharacterDeviceFlushesEachLine) {
  TFakePlatformScope scope;
  scope.Fake().StdoutIsCharacterDevice = true;
  WriteLines(2, 10);
  ConsoleChannel().WriteText(std::string(300, 'x'));  // fills the buffer twice within the line
  ConsoleChannel().EndLine();
  // Each earlier line of 10 bytes plus "\r\n" is written alone as 12; the 302 bytes of the long
  // line go out as 128, 128 and the 46 left at EndLine, and the later Flush finds nothing to
  // write.
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{12, 12, 128, 128, 46}));
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().WriteSizes.size(), 5u);
}

TEST(ConsoleChannel, PassesEveryByteUnchanged) {
  TFakePlatformScope scope;
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  ConsoleChannel().WriteText(all);
  ConsoleChannel().WriteByte('\n');
  ConsoleChannel().EndLine();
  ConsoleChannel().Flush();
  // WriteByte passes '\n' through as a plain byte, and EndLine adds its own "\r\n" after it.
  EXPECT_EQ(scope.Fake().Stdout, all + "\n\r\n");
}

TEST(ConsoleChannel, OpensAtTheFirstWriteOnly) {
  TFakePlatformScope scope;
  ConsoleChannel().Flush();
  ConsoleChannel().Flush();
  EXPECT_TRUE(scope.Fake().Log.empty());
  // Even an empty text opens standard output.
  ConsoleChannel().WriteText("");
  EXPECT_EQ(scope.Fake().Log, std::vector<std::string>{"open stdout"});
  WriteLines(3, 1);
  EXPECT_EQ(scope.Fake().LogOf("open").size(), 1u);
}

TEST(ConsoleChannel, UnusableStandardOutputRecords105AndEveryWriteTriesAgain) {
  TFakePlatformScope scope;
  scope.Fake().StdoutUsable = false;
  ConsoleChannel().WriteByte('(');
  ConsoleChannel().WriteText("note");
  ConsoleChannel().EndLine();
  EXPECT_EQ(TakePendingError(), 105);
  // Each of the three writes tries to open again and is refused, so the log holds three refusals.
  EXPECT_EQ(scope.Fake().LogOf("open stdout refused").size(), 3u);
  ConsoleChannel().Flush();
  EXPECT_TRUE(scope.Fake().WriteSizes.empty());
  scope.Fake().StdoutUsable = true;
  ConsoleChannel().WriteText("now");
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().Stdout, "now");
}

TEST(ConsoleChannel, RefusedFlushDropsItsBytesAndTheRestOfTheWrite) {
  TFakePlatformScope scope;
  scope.Fake().WriteFaults = {{1, 112}};
  ConsoleChannel().WriteText(std::string(100, 'a'));
  // The first write's 100 bytes and 28 of the second fill the block that is refused with 112; the
  // block and the other 72 bytes are lost.
  ConsoleChannel().WriteText(std::string(100, 'b'));  // the first 28 fill the block, which is refused
  EXPECT_EQ(PendingError(), 112);
  ConsoleChannel().WriteText("c");  // the line goes on as usual
  ConsoleChannel().EndLine();
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().Stdout, "c\r\n");
  // 128 is the refused block, and 3 is "c\r\n" written at Flush.
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{128, 3}));
  EXPECT_EQ(TakePendingError(), 112);
}

TEST(ConsoleChannel, ALongTextGoesOutInBlocksOf128AndARefusedBlockDropsTheRest) {
  TFakePlatformScope scope;
  ConsoleChannel().WriteText(std::string(300, 'x'));
  // 300 bytes send two full blocks at once and leave 44 buffered.
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{128, 128}));
  ConsoleChannel().WriteText("y");
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().Stdout, std::string(300, 'x') + "y");
  scope.Fake().WriteFaults = {{4, 28}};
  ConsoleChannel().WriteText(std::string(300, 'z'));
  ConsoleChannel().EndLine();
  ConsoleChannel().Flush();
  EXPECT_EQ(scope.Fake().Stdout, std::string(300, 'x') + "y\r\n");
  // 44 + "y" flush as 45. The fourth write, the first block of z's, is refused, so its other 172
  // bytes are lost and EndLine leaves only the 2 bytes of "\r\n".
  EXPECT_EQ(scope.Fake().WriteSizes, (Sizes{128, 128, 45, 128, 2}));
  EXPECT_EQ(TakePendingError(), 28);
}

TEST(ConsoleChannel, TheLastRefusedCodeIsTheOnePending) {
  TFakePlatformScope scope;
  scope.Fake().StdoutIsCharacterDevice = true;
  // Write 1 is the first 128 a's, refused with 28; write 2, at EndLine, is refused with 112, and
  // that later code replaces the earlier one.
  scope.Fake().WriteFaults = {{1, 28}, {2, 112}};
  ConsoleChannel().WriteText(std::string(130, 'a'));
  ConsoleChannel().EndLine();
  EXPECT_EQ(TakePendingError(), 112);
}

}  // namespace
}  // namespace karsvren
