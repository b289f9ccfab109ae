// The catalogues and language texts byte for byte: English as ASCII, Chinese
// as Big5 (code page 950) bytes written out here, independent of the table
// that produced them.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/upgrade_state.h"
#include "tests/rig/catalogue_fields.h"
#include "ui/catalogue.h"

namespace zr90 {
namespace {

using namespace std::string_literals;
using testing::kCatalogueFields;
using testing::kLanguageTextFields;

// One row per catalogue field: the pointer to member lets a single loop read the same field from
// the English and the Chinese catalogue, and name labels the failing row in SCOPED_TRACE.
struct EntryCase {
  const char* name;
  std::string_view MessageCatalogue::*member;
  std::string_view english;
  std::string_view chinese;
};

// Chinese bytes are Big5 pairs, each pair written as two escapes; the
// comment shows the text.
constexpr std::array<EntryCase, 19> kEntries{{
    {"searchDevice", &MessageCatalogue::searchDevice,
     "Search ZR90",
     "\xB7\x6A\xB4\x4DZR90"},  // 搜尋ZR90
    {"toolTitle", &MessageCatalogue::toolTitle,
     "ZR90 update software ",
     "ZR90 \xA4\xC9\xAF\xC5\xB3\x6E\xC5\xE9"},  // ZR90 升級軟體
    {"startUpdate", &MessageCatalogue::startUpdate,
     "Start Update",
     "\xB6\x7D\xA9\x6C\xA4\xC9\xAF\xC5, \xBD\xD0\xA4\xC5\xA9\xDE\xB0\xA3USB\xB3\x73\xB1\xB5\xBD\x75"},  // 開始升級, 請勿拔除USB連接線
    {"searchFailed", &MessageCatalogue::searchFailed,
     "No search to ZR90!! Follow the steps below to reconnect",
     "\xB7\x6A\xB4\x4DZR90\xA5\xA2\xB1\xD1!\xBD\xD0\xA8\xCC\xA4\x55\xA6\x43\xA8\x42\xC6\x4A\xAD\xAB\xB7\x73\xB3\x73\xBD\x75:"},  // 搜尋ZR90失敗!請依下列步驟重新連線:
    {"searchHint1", &MessageCatalogue::searchHint1,
     "1.Make sure the USB cable is connected",
     "1.\xBD\xD0\xBD\x54\xA9\x77USB\xBD\x75\xAC\x4F\xA7\x5F\xA6\xB3\xB3\x73\xB1\xB5"},  // 1.請確定USB線是否有連接
    {"searchHint2", &MessageCatalogue::searchHint2,
     "2.Reboot the ZR90",
     "2.\xBD\xD0\xB1\x4EZR90\xAD\xAB\xB7\x73\xB6\x7D\xBE\xF7"},  // 2.請將ZR90重新開機
    {"searchHint3", &MessageCatalogue::searchHint3,
     "3.wait to 30seconds",
     "3.\xB5\xA5\xAB\xDD" "30\xAC\xED"},  // 3.等待30秒
    {"searchHint4", &MessageCatalogue::searchHint4,
     "4.Reboot the ZR90's Updata Softwave to reSearch ZR90",
     "4.\xC3\xF6\xB3\xACZR90\xA4\xC9\xAF\xC5\xB3\x6E\xC5\xE9,\xA8\xC3\xAD\xAB\xB7\x73\xB0\xF5\xA6\xE6ZR90\xA4\xC9\xAF\xC5\xB3\x6E\xC5\xE9"},  // 4.關閉ZR90升級軟體,並重新執行ZR90升級軟體
    {"currentVersionTitle", &MessageCatalogue::currentVersionTitle,
     "Current ZR90 version",
     "ZR90 \xA5\xD8\xAB\x65\xAA\xA9\xA5\xBB"},  // ZR90 目前版本
    {"serialLabel", &MessageCatalogue::serialLabel,
     "ZR90 S/N\t\t",
     "ZR90 \xA7\xC7\xB8\xB9\t\t"},  // ZR90 序號\t\t
    {"bootLoaderLabel", &MessageCatalogue::bootLoaderLabel,
     "BootLoader Ver\t\t",
     "BootLoader\xAA\xA9\xA5\xBB\t\t"},  // BootLoader版本\t\t
    {"softwareLabel", &MessageCatalogue::softwareLabel,
     "Softwave Ver\t\t",
     "\xB3\x6E\xC5\xE9\xAA\xA9\xA5\xBB\t\t"},  // 軟體版本\t\t
    {"newVersionTitle", &MessageCatalogue::newVersionTitle,
     "The New software List",
     "\xA6\xB3\xB7\x73\xAA\xA9\xA5\xBB\xA6\x70\xA4\x55"},  // 有新版本如下
    {"newBootLoaderLabel", &MessageCatalogue::newBootLoaderLabel,
     "The new BootLoader Ver\t",
     "\xB3\xCC\xB7\x73" "BootLoader\xAA\xA9\xA5\xBB\t"},  // 最新BootLoader版本\t
    {"newSoftwareLabel", &MessageCatalogue::newSoftwareLabel,
     "The new software        ",
     "\xB3\xCC\xB7\x73\xB3\x6E\xC5\xE9\xAA\xA9\xA5\xBB\t\t"},  // 最新軟體版本\t\t
    {"updateQuestion", &MessageCatalogue::updateQuestion,
     "Please press 'Y' to update or press 'N' to not update",
     "\xA7\xF3\xB7\x73\xB3\x6E\xC5\xE9\xBD\xD0\xAB\xF6 Y , \xAD\x59\xA4\xA3\xA7\xF3\xB7\x73\xBD\xD0\xAB\xF6 N"},  // 更新軟體請按 Y , 若不更新請按 N
    {"latestSoftware", &MessageCatalogue::latestSoftware,
     "ZR90 have the latest software!!",
     "\xA5\xD8\xAB\x65\xAC\xB0\xB3\xCC\xB7\x73\xB3\x6E\xC5\xE9\xAA\xA9\xA5\xBB"},  // 目前為最新軟體版本
    {"pressAnyKey", &MessageCatalogue::pressAnyKey,
     "Press any key to close Upgrade Software",
     "\xA6\x62\xAB\xF6\xA5\xF4\xA6\xF3\xC1\xE4\xC3\xF6\xB3\xAC\xA4\xC9\xAF\xC5\xB3\x6E\xC5\xE9"},  // 在按任何鍵關閉升級軟體
    {"updateFailed", &MessageCatalogue::updateFailed,
     " Updata Error !! Please reboot ZR90 and Upgrade software",
     " \xA4\xC9\xAF\xC5\xA5\xA2\xB1\xD1! \xBD\xD0\xAD\xAB\xB6\x7DZR90\xBB\x50\xA4\xC9\xAF\xC5\xB3\x6E\xC5\xE9, \xAD\xAB\xB7\x73\xB0\xF5\xA6\xE6\xA4\xC9\xAF\xC5\xAC\x79\xB5\x7B"},  //  升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程
}};

// string_view equality compares length and every byte, so trailing spaces and tabs in the English
// texts and the Big5 pairs in the Chinese ones must match exactly.
TEST(MessageCatalogue, EveryEntryIsByteExactInBothLanguages) {
  for (const EntryCase& entry : kEntries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(CatalogueFor(kLanguageEnglish).*entry.member, entry.english);
    EXPECT_EQ(CatalogueFor(kLanguageChinese).*entry.member, entry.chinese);
  }
}

// Every byte here is written as an escape and the length is given as 8. The check therefore does
// not depend on where a hex escape stops before the ASCII letters and digits.
TEST(MessageCatalogue, ChineseIsBig5) {
  // cp950: 搜 B7 6A, 尋 B4 4D.
  EXPECT_EQ(CatalogueFor(kLanguageChinese).searchDevice,
            std::string_view("\xB7\x6A\xB4\x4D\x5A\x52\x39\x30", 8));
}

// FillMessageCatalogue chooses by state.output.Language and sets state.output.messages, which the
// loops dereference. Filling again after switching to English shows that a second call replaces
// the first choice.
TEST(MessageCatalogue, FillFollowsLanguage) {
  UpgradeState state;
  state.output.Language = kLanguageChinese;
  FillMessageCatalogue(state);
  for (const auto& field : kCatalogueFields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(state.output.messages->*field.member, CatalogueFor(kLanguageChinese).*field.member);
  }
  // One entry is pinned by its literal bytes, so a catalogue and a CatalogueFor that were wrong in
  // the same way would still fail.
  EXPECT_EQ(state.output.messages->bootLoaderLabel, "BootLoader\xAA\xA9\xA5\xBB\t\t");

  state.output.Language = kLanguageEnglish;
  FillMessageCatalogue(state);
  for (const auto& field : kCatalogueFields) {
    SCOPED_TRACE(field.name);
    EXPECT_EQ(state.output.messages->*field.member, CatalogueFor(kLanguageEnglish).*field.member);
  }
}

// Addresses are compared, not contents: any unnamed language byte, including both ends of the
// uint8_t range, must resolve to the very same English objects.
TEST(MessageCatalogue, LanguagesOtherThanChineseGetEnglish) {
  for (uint8_t language : {uint8_t{0}, uint8_t{3}, uint8_t{255}}) {
    EXPECT_EQ(&CatalogueFor(language), &CatalogueFor(kLanguageEnglish)) << int{language};
    EXPECT_EQ(&TextsFor(language), &TextsFor(kLanguageEnglish)) << int{language};
  }
  // Keeps the Chinese catalogue from being folded into the English fallback.
  EXPECT_NE(&CatalogueFor(kLanguageChinese), &CatalogueFor(kLanguageEnglish));
}

// Callers pass data() to printf-style code, and the entries are "%s"
// arguments that must not carry a directive of their own.
TEST(MessageCatalogue, EntriesAreZeroTerminatedAndFreeOfDirectives) {
  // These checks cover both languages, so the loop runs over the two named language bytes rather
  // than over the fallback values.
  for (uint8_t language : {kLanguageEnglish, kLanguageChinese}) {
    for (const auto& field : kCatalogueFields) {
      SCOPED_TRACE(std::string(field.name) + " language " + std::to_string(language));
      const std::string_view text = CatalogueFor(language).*field.member;
      ASSERT_NE(text.data(), nullptr);
      // Reads the byte one past size(). It must be the terminator for data() to work as a C string
      // in printf-style calls.
      EXPECT_EQ(text.data()[text.size()], '\0');
      // A '%' in an entry passed through "%s" is harmless to printf, but this keeps entries usable
      // anywhere. An embedded '\0' would cut the text short at data().
      EXPECT_EQ(text.find('%'), std::string_view::npos);
      EXPECT_EQ(text.find('\0'), std::string_view::npos);
    }
    // The language texts are format strings themselves, so only their terminator is checked here;
    // their directives are checked by the tests below.
    for (const auto& field : kLanguageTextFields) {
      SCOPED_TRACE(std::string(field.name) + " language " + std::to_string(language));
      const std::string_view text = TextsFor(language).*field.member;
      ASSERT_NE(text.data(), nullptr);
      EXPECT_EQ(text.data()[text.size()], '\0');
    }
  }
}

// Builds before, then equals '=' characters, then after. For example, Frame("//", 3, "//\n") gives
// "//===//\n".
std::string Frame(const char* before, size_t equals, const char* after) {
  return before + std::string(equals, '=') + after;
}

TEST(LanguageTexts, FrameLinesHaveTheirWidths) {
  const LanguageTexts& english = TextsFor(kLanguageEnglish);
  // The title is a frame split around one "%s". In English it has 10 '=' before the directive and
  // 30 after it.
  EXPECT_EQ(english.currentTitleFormat, Frame(" \n//", 10, "%s") + std::string(30, '=') + "//\n");
  EXPECT_EQ(english.latestFrameLine, Frame(" //", 54, "//\n"));
  EXPECT_EQ(english.newListFrameLine, Frame("//", 60, "//\n"));

  const LanguageTexts& chinese = TextsFor(kLanguageChinese);
  // The Chinese title has 28 '=' after the directive instead of 30. The Chinese latest and
  // new-list frame lines differ from the English ones as well (55 against 54, and 50 against 60).
  EXPECT_EQ(chinese.currentTitleFormat, Frame(" \n//", 10, "%s") + std::string(28, '=') + "//\n");
  EXPECT_EQ(chinese.latestFrameLine, Frame(" //", 55, "//\n"));
  EXPECT_EQ(chinese.newListFrameLine, Frame("//", 50, "//\n"));
}

// The English closing texts are two messages. The Chinese first text indents its second line and
// its second text starts with two blank lines, so each language is pinned separately.
TEST(LanguageTexts, ClosingTextsAreByteExact) {
  const LanguageTexts& english = TextsFor(kLanguageEnglish);
  EXPECT_EQ(english.closingText1,
            "\n\nZR90 is updating now.The progress is shown on the ZR90 screen. \n"
            "Do not shut down PC or disconnect the USB cable.\n");
  EXPECT_EQ(english.closingText2,
            "After completion,press any key to close the upgrade software.\n");

  const LanguageTexts& chinese = TextsFor(kLanguageChinese);
  // \n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n
  EXPECT_EQ(chinese.closingText1,
            "\n\nZR90\xA5\xBF\xA6\x62\xA7\xF3\xB7\x73\xA4\xA4,\xB6\x69\xAB\xD7\xC5\xE3\xA5\xDC\xA6\x62ZR90\xBF\xC3\xB9\xF5\xA4\x57, \n  \xBD\xD0\xA4\xC5\xC3\xF6\xBE\xF7\xA9\xCE\xA9\xDE\xB0\xA3USB\xBD\x75!!\n");
  // \n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n
  EXPECT_EQ(chinese.closingText2,
            "\n\n\xAD\x59ZR90\xC5\xE3\xA5\xDC\xA7\xF3\xB7\x73\xA7\xB9\xA6\xA8, \n\xA4\x7E\xA5\x69\xA5\x48\xA9\xDE\xB0\xA3USB\xBD\x75!!\n");
}

// These are format strings. The English and Chinese versions must keep the same "%s" directives in
// the same order, because callers pass the same arguments to either language.
TEST(LanguageTexts, OwnTextsAreByteExact) {
  const LanguageTexts& english = TextsFor(kLanguageEnglish);
  EXPECT_EQ(english.logUnavailableFormat,
            "Log.txt could not be created (%s); messages go to the console only.\n");
  EXPECT_EQ(english.permissionHintFormat,
            "Port %s could not be opened: permission denied. Add this user to the group '%s' "
            "(sudo usermod -aG %s $USER), then log in again.\n");

  const LanguageTexts& chinese = TextsFor(kLanguageChinese);
  // 無法建立Log.txt (%s), 訊息只會顯示在主控台上.\n
  EXPECT_EQ(chinese.logUnavailableFormat,
            "\xB5\x4C\xAA\x6B\xAB\xD8\xA5\xDFLog.txt (%s), \xB0\x54\xAE\xA7\xA5\x75\xB7\x7C\xC5\xE3\xA5\xDC\xA6\x62\xA5\x44\xB1\xB1\xA5\x78\xA4\x57.\n");
  // 無法開啟連接埠%s: 權限不足. 請將此使用者加入群組'%s' (sudo usermod -aG %s $USER), 然後重新登入.\n
  EXPECT_EQ(chinese.permissionHintFormat,
            "\xB5\x4C\xAA\x6B\xB6\x7D\xB1\xD2\xB3\x73\xB1\xB5\xB0\xF0%s: \xC5\x76\xAD\xAD\xA4\xA3\xA8\xAC. \xBD\xD0\xB1\x4E\xA6\xB9\xA8\xCF\xA5\xCE\xAA\xCC\xA5\x5B\xA4\x4A\xB8\x73\xB2\xD5'%s' (sudo usermod -aG %s $USER), \xB5\x4D\xAB\xE1\xAD\xAB\xB7\x73\xB5\x6E\xA4\x4A.\n");
  // The Chinese port texts below mix Big5 lead bytes with printable ASCII trail bytes such as 's'
  // and 'Q'. Each pair is still one character, which is why the escapes are followed by letters.
  EXPECT_EQ(english.portInUseFormat,
            "Port %s is in use: another program holds it. Close that program, then start the upgrade again.\n");
  // 連接埠%s正被其他程式使用中. 請關閉該程式, 然後重新執行升級軟體.\n
  EXPECT_EQ(chinese.portInUseFormat,
            "\xB3s\xB1\xB5\xB0\xF0%s\xA5\xBF\xB3Q\xA8\xE4\xA5L\xB5{\xA6\xA1\xA8\xCF\xA5\xCE\xA4\xA4. \xBD\xD0\xC3\xF6\xB3\xAC\xB8\xD3\xB5{\xA6\xA1, \xB5M\xAB\xE1\xAD\xAB\xB7s\xB0\xF5\xA6\xE6\xA4\xC9\xAF\xC5\xB3n\xC5\xE9.\n");
  EXPECT_EQ(english.portSilentFormat, "Port %s was tried: nothing answered on it.\n");
  EXPECT_EQ(english.portOtherAnswerFormat, "Port %s was tried: it answered, but not as a ZR90.\n");
  // 已嘗試連接埠%s: 沒有任何回應.\n
  EXPECT_EQ(chinese.portSilentFormat,
            "\xA4w\xB9\xC1\xB8\xD5\xB3s\xB1\xB5\xB0\xF0%s: \xA8S\xA6\xB3\xA5\xF4\xA6\xF3\xA6^\xC0\xB3.\n");
  // 已嘗試連接埠%s: 有回應, 但不是ZR90.\n
  EXPECT_EQ(chinese.portOtherAnswerFormat,
            "\xA4w\xB9\xC1\xB8\xD5\xB3s\xB1\xB5\xB0\xF0%s: \xA6\xB3\xA6^\xC0\xB3, \xA6\xFD\xA4\xA3\xACOZR90.\n");
}

// The line for a port in use takes the port's path once and stays one line.
TEST(LanguageTexts, PortInUseLineFormatsIntoTheMessageBuffer) {
  // Each language's port-in-use format is actually printed, not just inspected.
  for (uint8_t language : {kLanguageEnglish, kLanguageChinese}) {
    SCOPED_TRACE(int{language});
    const std::string_view format = TextsFor(language).portInUseFormat;
    // Equal first and last positions mean a single '%'. With none, both are npos and the substr
    // below throws std::out_of_range, which fails the test.
    EXPECT_EQ(format.find('%'), format.rfind('%'));
    EXPECT_EQ(format.substr(format.find('%'), 2), "%s");
    // Uses the message buffer size the program formats into, so the test sees the same length
    // limit.
    std::array<char, kMessageBufferSize> buffer{};
    // format.data() is passed as a C format string, which relies on the terminator checked
    // earlier. The argument is a Windows device path with backslashes that must come through
    // verbatim.
    const int length = std::snprintf(buffer.data(), buffer.size(), format.data(), "\\\\.\\COM256");
    ASSERT_GT(length, 0);
    const std::string line(buffer.data(), static_cast<size_t>(length));
    EXPECT_NE(line.find("\\\\.\\COM256"), std::string::npos);
    // The newline's first occurrence must be the last byte, so the formatted text is exactly one
    // line ending in '\n'.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

// The hint is formatted into the one message buffer with the port, the group
// and the group again; it must stay one line and fit.
TEST(LanguageTexts, PermissionHintFormatsIntoTheMessageBuffer) {
  // Unlike the port-in-use test, this one also checks that the result fits in the buffer, because
  // the hint carries a long device path and a group name twice.
  for (uint8_t language : {kLanguageEnglish, kLanguageChinese}) {
    SCOPED_TRACE(int{language});
    const std::string_view format = TextsFor(language).permissionHintFormat;
    size_t directives = 0;
    // Walks every '%'. Counting them and requiring 's' after each means that, for instance, a "%d"
    // or a doubled "%%" would fail.
    for (size_t at = format.find('%'); at != std::string_view::npos;
         at = format.find('%', at + 1)) {
      // Stops before reading past the end when a lone '%' is the last character.
      ASSERT_LT(at + 1, format.size());
      EXPECT_EQ(format[at + 1], 's');
      ++directives;
    }
    // Three directives match the three arguments: the port, the group, and the group again in the
    // usermod command.
    EXPECT_EQ(directives, 3u);

    std::array<char, kMessageBufferSize> buffer{};
    const int length = std::snprintf(buffer.data(), buffer.size(), format.data(),
                                     "/dev/serial/by-id/usb-ZR90_Virtual_COM_Port-if00", "dialout",
                                     "dialout");
    ASSERT_GT(length, 0);
    // snprintf returns the length it needed, excluding the terminator. A value equal to or above
    // the buffer size means the text was cut.
    EXPECT_LT(static_cast<size_t>(length), buffer.size());
    const std::string line(buffer.data(), static_cast<size_t>(length));
    EXPECT_NE(line.find("/dev/serial/by-id/usb-ZR90_Virtual_COM_Port-if00"), std::string::npos);
    // The quoted group and the usermod command are searched separately so that both substitutions
    // are checked, not just one.
    EXPECT_NE(line.find("'dialout'"), std::string::npos);
    EXPECT_NE(line.find("usermod -aG dialout $USER"), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

// The title takes the firmware version text as its only argument, so exactly one "%s" is allowed
// in either language.
TEST(LanguageTexts, TitleFormatHasOneStringDirective) {
  for (uint8_t language : {kLanguageEnglish, kLanguageChinese}) {
    const std::string_view format = TextsFor(language).currentTitleFormat;
    EXPECT_EQ(format.find('%'), format.rfind('%'));
    EXPECT_EQ(format.substr(format.find('%'), 2), "%s");
  }
}

}  // namespace
}  // namespace zr90
