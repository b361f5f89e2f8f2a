// The class library in one include.
#pragma once
#include "AfxCore.h"
#include "WinString.h"
#include "Wnd.h"
#include "WinApp.h"
#include "Controls.h"
#include "Dialog.h"
#include "PropertySheet.h"
#include "WinThread.h"
#include "CommonCtrls.h"
#include "DocView.h"
#include "FileDialog.h"
