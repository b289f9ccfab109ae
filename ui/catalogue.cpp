// The English and Traditional Chinese texts of the tool. The Chinese texts are
// written here as Chinese (UTF-8) and become Big5 bytes at compile time
// (ui/big5_literal.h); the program carries only the Big5 bytes. After editing
// a Chinese text, run scripts/make_big5_table.py so the table knows every
// character. Tabs and leading or trailing blanks are part of the texts, and
// every frame line has its exact number of '='.
#include "ui/catalogue.h"

#include "base/upgrade_state.h"
#include "ui/big5_literal.h"

namespace zr90 {
namespace {

constexpr MessageCatalogue kEnglish{
    .searchDevice = "Search ZR90",
    .toolTitle = "ZR90 update software ",
    .startUpdate = "Start Update",
    .searchFailed = "No search to ZR90!! Follow the steps below to reconnect",
    .searchHint1 = "1.Make sure the USB cable is connected",
    .searchHint2 = "2.Reboot the ZR90",
    .searchHint3 = "3.wait to 30seconds",
    .searchHint4 = "4.Reboot the ZR90's Updata Softwave to reSearch ZR90",
    .currentVersionTitle = "Current ZR90 version",
    .serialLabel = "ZR90 S/N\t\t",
    .bootLoaderLabel = "BootLoader Ver\t\t",
    .softwareLabel = "Softwave Ver\t\t",
    .newVersionTitle = "The New software List",
    .newBootLoaderLabel = "The new BootLoader Ver\t",
    .newSoftwareLabel = "The new software        ",
    .updateQuestion = "Please press 'Y' to update or press 'N' to not update",
    .latestSoftware = "ZR90 have the latest software!!",
    .pressAnyKey = "Press any key to close Upgrade Software",
    .updateFailed = " Updata Error !! Please reboot ZR90 and Upgrade software",
};

constexpr LanguageTexts kEnglishTexts{
    .currentTitleFormat = " \n//==========%s==============================//\n",
    .latestFrameLine = " //======================================================//\n",
    .newListFrameLine = "//============================================================//\n",
    .closingText1 =
        "\n\nZR90 is updating now.The progress is shown on the ZR90 screen. \n"
        "Do not shut down PC or disconnect the USB cable.\n",
    .closingText2 = "After completion,press any key to close the upgrade software.\n",
    .logUnavailable = "Log.txt could not be created; messages go to the console only.\n",
    .permissionHintFormat =
        "Port %s could not be opened: permission denied. Add this user to the group '%s' "
        "(sudo usermod -aG %s $USER), then log in again.\n",
    .portInUseFormat = "Port %s is in use: another program holds it. Close that program, then start the upgrade again.\n",
};

// The Chinese texts as written.
constexpr Utf8Text kZhSearchDevice{u8"搜尋ZR90"};
constexpr Utf8Text kZhToolTitle{u8"ZR90 升級軟體"};
constexpr Utf8Text kZhStartUpdate{u8"開始升級, 請勿拔除USB連接線"};
constexpr Utf8Text kZhSearchFailed{u8"搜尋ZR90失敗!請依下列步驟重新連線:"};
constexpr Utf8Text kZhSearchHint1{u8"1.請確定USB線是否有連接"};
constexpr Utf8Text kZhSearchHint2{u8"2.請將ZR90重新開機"};
constexpr Utf8Text kZhSearchHint3{u8"3.等待30秒"};
constexpr Utf8Text kZhSearchHint4{u8"4.關閉ZR90升級軟體,並重新執行ZR90升級軟體"};
constexpr Utf8Text kZhCurrentVersionTitle{u8"ZR90 目前版本"};
constexpr Utf8Text kZhSerialLabel{u8"ZR90 序號\t\t"};
constexpr Utf8Text kZhBootLoaderLabel{u8"BootLoader版本\t\t"};
constexpr Utf8Text kZhSoftwareLabel{u8"軟體版本\t\t"};
constexpr Utf8Text kZhNewVersionTitle{u8"有新版本如下"};
constexpr Utf8Text kZhNewBootLoaderLabel{u8"最新BootLoader版本\t"};
constexpr Utf8Text kZhNewSoftwareLabel{u8"最新軟體版本\t\t"};
constexpr Utf8Text kZhUpdateQuestion{u8"更新軟體請按 Y , 若不更新請按 N"};
constexpr Utf8Text kZhLatestSoftware{u8"目前為最新軟體版本"};
constexpr Utf8Text kZhPressAnyKey{u8"在按任何鍵關閉升級軟體"};
constexpr Utf8Text kZhUpdateFailed{u8" 升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程"};

constexpr Utf8Text kZhCurrentTitleFormat{u8" \n//==========%s============================//\n"};
constexpr Utf8Text kZhLatestFrameLine{
    u8" //=======================================================//\n"};
constexpr Utf8Text kZhNewListFrameLine{u8"//==================================================//\n"};
constexpr Utf8Text kZhClosingText1{
    u8"\n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n"};
constexpr Utf8Text kZhClosingText2{u8"\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n"};
constexpr Utf8Text kZhLogUnavailable{u8"無法建立Log.txt, 訊息只會顯示在主控台上.\n"};
constexpr Utf8Text kZhPermissionHintFormat{
    u8"無法開啟連接埠%s: 權限不足. 請將此使用者加入群組'%s' "
    u8"(sudo usermod -aG %s $USER), 然後重新登入.\n"};
constexpr Utf8Text kZhPortInUseFormat{u8"連接埠%s正被其他程式使用中. 請關閉該程式, 然後重新執行升級軟體.\n"};

constexpr MessageCatalogue kChinese{
    .searchDevice = kBig5<kZhSearchDevice>.view(),
    .toolTitle = kBig5<kZhToolTitle>.view(),
    .startUpdate = kBig5<kZhStartUpdate>.view(),
    .searchFailed = kBig5<kZhSearchFailed>.view(),
    .searchHint1 = kBig5<kZhSearchHint1>.view(),
    .searchHint2 = kBig5<kZhSearchHint2>.view(),
    .searchHint3 = kBig5<kZhSearchHint3>.view(),
    .searchHint4 = kBig5<kZhSearchHint4>.view(),
    .currentVersionTitle = kBig5<kZhCurrentVersionTitle>.view(),
    .serialLabel = kBig5<kZhSerialLabel>.view(),
    .bootLoaderLabel = kBig5<kZhBootLoaderLabel>.view(),
    .softwareLabel = kBig5<kZhSoftwareLabel>.view(),
    .newVersionTitle = kBig5<kZhNewVersionTitle>.view(),
    .newBootLoaderLabel = kBig5<kZhNewBootLoaderLabel>.view(),
    .newSoftwareLabel = kBig5<kZhNewSoftwareLabel>.view(),
    .updateQuestion = kBig5<kZhUpdateQuestion>.view(),
    .latestSoftware = kBig5<kZhLatestSoftware>.view(),
    .pressAnyKey = kBig5<kZhPressAnyKey>.view(),
    .updateFailed = kBig5<kZhUpdateFailed>.view(),
};

constexpr LanguageTexts kChineseTexts{
    .currentTitleFormat = kBig5<kZhCurrentTitleFormat>.view(),
    .latestFrameLine = kBig5<kZhLatestFrameLine>.view(),
    .newListFrameLine = kBig5<kZhNewListFrameLine>.view(),
    .closingText1 = kBig5<kZhClosingText1>.view(),
    .closingText2 = kBig5<kZhClosingText2>.view(),
    .logUnavailable = kBig5<kZhLogUnavailable>.view(),
    .permissionHintFormat = kBig5<kZhPermissionHintFormat>.view(),
    .portInUseFormat = kBig5<kZhPortInUseFormat>.view(),
};

constexpr MessageCatalogue kChineseUtf8{
    .searchDevice = kZhSearchDevice.view(),
    .toolTitle = kZhToolTitle.view(),
    .startUpdate = kZhStartUpdate.view(),
    .searchFailed = kZhSearchFailed.view(),
    .searchHint1 = kZhSearchHint1.view(),
    .searchHint2 = kZhSearchHint2.view(),
    .searchHint3 = kZhSearchHint3.view(),
    .searchHint4 = kZhSearchHint4.view(),
    .currentVersionTitle = kZhCurrentVersionTitle.view(),
    .serialLabel = kZhSerialLabel.view(),
    .bootLoaderLabel = kZhBootLoaderLabel.view(),
    .softwareLabel = kZhSoftwareLabel.view(),
    .newVersionTitle = kZhNewVersionTitle.view(),
    .newBootLoaderLabel = kZhNewBootLoaderLabel.view(),
    .newSoftwareLabel = kZhNewSoftwareLabel.view(),
    .updateQuestion = kZhUpdateQuestion.view(),
    .latestSoftware = kZhLatestSoftware.view(),
    .pressAnyKey = kZhPressAnyKey.view(),
    .updateFailed = kZhUpdateFailed.view(),
};

constexpr LanguageTexts kChineseTextsUtf8{
    .currentTitleFormat = kZhCurrentTitleFormat.view(),
    .latestFrameLine = kZhLatestFrameLine.view(),
    .newListFrameLine = kZhNewListFrameLine.view(),
    .closingText1 = kZhClosingText1.view(),
    .closingText2 = kZhClosingText2.view(),
    .logUnavailable = kZhLogUnavailable.view(),
    .permissionHintFormat = kZhPermissionHintFormat.view(),
    .portInUseFormat = kZhPortInUseFormat.view(),
};

}  // namespace

const MessageCatalogue& CatalogueFor(uint8_t language) {
  return language == kLanguageChinese ? kChinese : kEnglish;
}

const LanguageTexts& TextsFor(uint8_t language) {
  return language == kLanguageChinese ? kChineseTexts : kEnglishTexts;
}

void FillMessageCatalogue(UpgradeState& state) { state.messages = CatalogueFor(state.Language); }

const MessageCatalogue& ChineseCatalogueUtf8() { return kChineseUtf8; }

const LanguageTexts& ChineseTextsUtf8() { return kChineseTextsUtf8; }

}  // namespace zr90
