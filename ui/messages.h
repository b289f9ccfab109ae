// Every text of the tool that differs between English and Traditional
// Chinese, one row each: ROW(name, English, Chinese as written, in UTF-8).
// Adding a text is one row here, plus its use: ui/catalogue.h makes the
// records' fields from the rows, ui/catalogue.cpp the English table and the
// Big5 table, converted while compiling (ui/big5_literal.h). Tabs and leading
// or trailing blanks are part of the texts, and every frame line has its
// exact number of '='. After adding or changing a Chinese text, run
// scripts/make_big5_table.py so the conversion table knows every character.
#pragma once

// The catalogue proper: short texts, printed through "%s".
#define ZR90_CATALOGUE_ROWS(ROW) \
  ROW(searchDevice, "Search ZR90", u8"搜尋ZR90") \
  ROW(toolTitle, "ZR90 update software ", u8"ZR90 升級軟體") \
  ROW(startUpdate, "Start Update", u8"開始升級, 請勿拔除USB連接線") \
  ROW(searchFailed, \
      "No search to ZR90!! Follow the steps below to reconnect", \
      u8"搜尋ZR90失敗!請依下列步驟重新連線:") \
  ROW(searchHint1, "1.Make sure the USB cable is connected", u8"1.請確定USB線是否有連接") \
  ROW(searchHint2, "2.Reboot the ZR90", u8"2.請將ZR90重新開機") \
  ROW(searchHint3, "3.wait to 30seconds", u8"3.等待30秒") \
  ROW(searchHint4, \
      "4.Reboot the ZR90's Updata Softwave to reSearch ZR90", \
      u8"4.關閉ZR90升級軟體,並重新執行ZR90升級軟體") \
  ROW(currentVersionTitle, "Current ZR90 version", u8"ZR90 目前版本") \
  ROW(serialLabel, "ZR90 S/N\t\t", u8"ZR90 序號\t\t") \
  ROW(bootLoaderLabel, "BootLoader Ver\t\t", u8"BootLoader版本\t\t") \
  ROW(softwareLabel, "Softwave Ver\t\t", u8"軟體版本\t\t") \
  ROW(newVersionTitle, "The New software List", u8"有新版本如下") \
  ROW(newBootLoaderLabel, "The new BootLoader Ver\t", u8"最新BootLoader版本\t") \
  ROW(newSoftwareLabel, "The new software        ", u8"最新軟體版本\t\t") \
  ROW(updateQuestion, \
      "Please press 'Y' to update or press 'N' to not update", \
      u8"更新軟體請按 Y , 若不更新請按 N") \
  ROW(latestSoftware, "ZR90 have the latest software!!", u8"目前為最新軟體版本") \
  ROW(pressAnyKey, "Press any key to close Upgrade Software", u8"在按任何鍵關閉升級軟體") \
  ROW(updateFailed, \
      " Updata Error !! Please reboot ZR90 and Upgrade software", \
      u8" 升級失敗! 請重開ZR90與升級軟體, 重新執行升級流程")

// Texts the printing code chooses by language: frame lines, the closing
// texts after Phase-3, and notices; some are printf formats (the permission
// hint takes the port, the group and the group again; the other lines about
// a port that could not be used or where no ZR90 answered take the port, and
// those that give a system error its code as %u; the notice for a log named
// by --log its path).
#define ZR90_LANGUAGE_TEXT_ROWS(ROW) \
  ROW(currentTitleFormat, \
      " \n//==========%s==============================//\n", \
      u8" \n//==========%s============================//\n") \
  ROW(latestFrameLine, \
      " //======================================================//\n", \
      u8" //=======================================================//\n") \
  ROW(newListFrameLine, \
      "//============================================================//\n", \
      u8"//==================================================//\n") \
  ROW(closingText1, \
      "\n\nZR90 is updating now.The progress is shown on the ZR90 screen. \n" \
      "Do not shut down PC or disconnect the USB cable.\n", \
      u8"\n\nZR90正在更新中,進度顯示在ZR90螢幕上, \n  請勿關機或拔除USB線!!\n") \
  ROW(closingText2, \
      "After completion,press any key to close the upgrade software.\n", \
      u8"\n\n若ZR90顯示更新完成, \n才可以拔除USB線!!\n") \
  ROW(outOfStepLine, \
      "The ZR90 answered out of step: the upgrade did not finish. Reboot ZR90 and upgrade again.\n", \
      u8"ZR90回應不同步: 升級未完成. 請重開ZR90並重新執行升級.\n") \
  ROW(logUnavailableFormat, \
      "Log.txt could not be created (%s); messages go to the console only.\n", \
      u8"無法建立Log.txt (%s), 訊息只會顯示在主控台上.\n") \
  ROW(chosenLogUnavailableFormat, \
      "%s could not be created (%s); messages go to the console only.\n", \
      u8"無法建立%s (%s), 訊息只會顯示在主控台上.\n") \
  ROW(permissionHintFormat, \
      "Port %s could not be opened: permission denied. Add this user to the group '%s' " \
      "(sudo usermod -aG %s $USER), then log in again.\n", \
      u8"無法開啟連接埠%s: 權限不足. 請將此使用者加入群組'%s' " \
      u8"(sudo usermod -aG %s $USER), 然後重新登入.\n") \
  ROW(portInUseFormat, \
      "Port %s is in use: another program holds it. Close that program, then start the upgrade again.\n", \
      u8"連接埠%s正被其他程式使用中. 請關閉該程式, 然後重新執行升級軟體.\n") \
  ROW(permissionAskAdministratorFormat, \
      "Port %s could not be opened: permission denied. Ask the administrator for read and write access to it.\n", \
      u8"無法開啟連接埠%s: 權限不足. 請向系統管理員要求此連接埠的讀寫權限.\n") \
  ROW(portMissingFormat, \
      "Port %s could not be used: it does not exist.\n", \
      u8"無法使用連接埠%s: 此連接埠不存在.\n") \
  ROW(portNotSerialFormat, \
      "Port %s could not be used: it is not a serial port.\n", \
      u8"無法使用連接埠%s: 這不是序列埠.\n") \
  ROW(portSetupFailedFormat, \
      "Port %s could not be used: its line settings could not be set (system error %u).\n", \
      u8"無法使用連接埠%s: 無法設定其通訊參數 (系統錯誤 %u).\n") \
  ROW(portOpenFailedFormat, \
      "Port %s could not be opened (system error %u).\n", \
      u8"無法開啟連接埠%s (系統錯誤 %u).\n") \
  ROW(portSilentFormat, \
      "Port %s was tried: nothing answered on it.\n", \
      u8"已嘗試連接埠%s: 沒有任何回應.\n") \
  ROW(portOtherAnswerFormat, \
      "Port %s was tried: it answered, but not as a ZR90.\n", \
      u8"已嘗試連接埠%s: 有回應, 但不是ZR90.\n")
