// A stand-in for <conio.h>: the one key read the Windows console uses,
// served by the scripted system in fake_system.cpp.
#pragma once

int _getch();
