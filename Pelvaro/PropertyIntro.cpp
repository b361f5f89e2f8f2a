/*
 * The welcome page of the wizard. In quiet mode it skips itself and goes straight to the progress
 * page. Its OnCancel handles the Cancel button for the whole sheet. Its link creates the
 * configuration object through COM and calls DoModal on it late-bound, to show that object's
 * settings sheet.
 */
#include "PropertyIntro.h"
#include "PelvaroApp.h"
#include "Raii.h"
#include "UpdaterLog.h"
#include "WinString.h"
#include <oaidl.h>

CPropertyIntro::CPropertyIntro()
    : CUpdaterPage(IDD_PROPPAGE_INTRO)
{
}

void CPropertyIntro::DoDataExchange(CDataExchange* dx)
{
    CUpdaterPage::DoDataExchange(dx);
    DDX_Control(dx, IDC_CONFIG_LINK, m_link);
    DDX_Control(dx, IDC_VERSION, m_version);
    DDX_Control(dx, IDC_INTRO_TEXT, m_text);
}

bool CPropertyIntro::OnInitDialog()
{
    CUpdaterPage::OnInitDialog();
    SetTitleText();
    CreateBackgroundBrush();
    SetVersionLabel(CString::Load(IDS_VERSION_PREFIX));
    m_link.SetLink(true);
    m_link.m_pfnClick = &CPropertyIntro::ConfigurationCallback;
    return true;
}

bool CPropertyIntro::OnSetActive()
{
    SetTitleText();
    CPropertySheet* sheet = GetParentSheet();
    if (sheet)
        sheet->SetWizardButtons(PSWIZB_NEXT);
    // When the page returns false after switching to page 1, the welcome page is never shown, and
    // a quiet run starts at once.
    if (PelvaroApp().m_bQuiet && sheet) {
        sheet->SetActivePage(1);
        return false;
    }
    return CUpdaterPage::OnSetActive();
}

void CPropertyIntro::OnCancel()
{
    // Every cancel of the sheet ends here, whichever page is showing.
    CPelvaroApp& app = PelvaroApp();
    // Once a quiet run has finished, Cancel only quits with code 0. Otherwise CancelRun signals
    // the worker and the program quits with code 2.
    if (app.m_bFinished) {
        AfxPostQuitMessage(0);
        return;
    }
    app.CancelRun();
    AfxPostQuitMessage(2);
}

void CPropertyIntro::ConfigurationCallback()
{
    // COM is initialised for each click. If that fails, the function returns without
    // uninitialising. The inner block releases cfg and the result before CoUninitialize.
    HRESULT hr = ::CoInitialize(nullptr);
    if (FAILED(hr))
        return;
    {
        CLSID clsid;
        raii::ComPtr<IDispatch> cfg;
        hr = ::CLSIDFromProgID(L"Corvastel.OrvaneAVCfg", &clsid);
        if (SUCCEEDED(hr))
            hr = ::CoCreateInstance(clsid, nullptr,
                                    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                    IID_IDispatch, cfg.put_void());
        // A failed ProgID lookup, a failed creation and a null interface all end at this one
        // message.
        if (FAILED(hr) || !cfg) {
            CString text = CString::Load(IDS_NO_CONFIG_OBJECT);
            // Not captioned with the program title: a "/k" start looks for a
            // window of that title and must find the sheet.
            ::MessageBoxA(nullptr, text, nullptr, MB_OK | MB_SETFOREGROUND);
        } else {
            // DoModal(hwndParent = 0): the sheet runs modally; its result is
            // always success and is not looked at.
            LPOLESTR name = const_cast<LPOLESTR>(L"DoModal");
            DISPID id = 0;
            // DoModal is found by name at run time. If the lookup fails, nothing is shown and no
            // message appears.
            if (SUCCEEDED(cfg->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id))) {
                VARIANTARG arg;
                ::VariantInit(&arg);
                arg.vt = VT_I4;
                arg.lVal = 0;
                // The call carries one positional argument and no named arguments.
                DISPPARAMS params{&arg, nullptr, 1, 0};
                raii::Variant result;
                cfg->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.get(), nullptr, nullptr);
            }
        }
    }
    ::CoUninitialize();
}
