// Names of the administrator's forms and controls, shared by the presenters,
// the Win32 views and the tests so that a misspelt name cannot compile.
#pragma once

#include <string_view>

namespace ql::admin::ctl {
#define QL_CONTROL(name) inline constexpr std::string_view name = #name
// Main window, its tab control and pages
QL_CONTROL(winMain);
QL_CONTROL(SSTab1);
inline constexpr std::string_view sbrStatus[4] = {"sbrStatus(0)", "sbrStatus(1)", "sbrStatus(2)",
                                                  "sbrStatus(3)"};
// "Scale Profile": profile list
QL_CONTROL(frmScaleInstance);
QL_CONTROL(labelProfileName);
QL_CONTROL(lstProfiles);
QL_CONTROL(btnAdd);
QL_CONTROL(btnRemove);
// "Scale Profile": serial settings and details
QL_CONTROL(frmSerialCommunications);
QL_CONTROL(lstSerialPort);
QL_CONTROL(lstBaudRate);
QL_CONTROL(lstDataBits);
QL_CONTROL(lstParity);
QL_CONTROL(frmDetails);
QL_CONTROL(lblModel);
QL_CONTROL(lblService);
QL_CONTROL(lblProgID);
QL_CONTROL(lblServiceVer);
QL_CONTROL(lblServiceDesc);
QL_CONTROL(lblAdminVersion);
QL_CONTROL(lblDescription);
// "Scale Profile": logging
QL_CONTROL(frmLogging);
QL_CONTROL(lstVerbosity);
QL_CONTROL(lblLogFile);
QL_CONTROL(btnSetLogFile);
// "Advanced": initial scale attributes
QL_CONTROL(frmInitialScaleAttributes);
QL_CONTROL(lstInitialWeightUnits);
QL_CONTROL(txtInitialMaximumWeight);
QL_CONTROL(txtInitialMaxDisplayTextChars);
QL_CONTROL(chkInitialCapDisplay);
QL_CONTROL(chkInitialCapDisplayText);
QL_CONTROL(chkInitialCapPriceCalculating);
QL_CONTROL(chkInitialCapTareWeight);
QL_CONTROL(chkInitialCapZeroScale);
QL_CONTROL(lblInfo);
QL_CONTROL(lblNote);
// "Scale Test"
QL_CONTROL(lstScaleTestSerialPort);
QL_CONTROL(lstScaleTestBaudRate);
QL_CONTROL(lstScaleTestDataBits);
QL_CONTROL(lstScaleTestParity);
QL_CONTROL(lstScaleTestScaleFunction);
QL_CONTROL(cmdScaleTestSend);
QL_CONTROL(lblScaleTestScaleResponse);
// "Common"
QL_CONTROL(frmControlObject);
QL_CONTROL(lblState);
QL_CONTROL(lblCOVersion);
QL_CONTROL(lblCODescription);
QL_CONTROL(lblCONotice);
// winAddInstance
QL_CONTROL(winAddInstance);
QL_CONTROL(txtDevName);
QL_CONTROL(Command1);
QL_CONTROL(Command2);
// winLogFile
QL_CONTROL(winLogFile);
QL_CONTROL(txtLogFile);
QL_CONTROL(btnBrowse);
QL_CONTROL(btnOk);
QL_CONTROL(btnCancel);
// winAbout
QL_CONTROL(winAbout);
QL_CONTROL(lblTitle);
QL_CONTROL(lblVersion);
QL_CONTROL(lblPN);
QL_CONTROL(Label1);
QL_CONTROL(lblComment);
QL_CONTROL(lblLegalNotice);
QL_CONTROL(lblDisclaimer);
QL_CONTROL(cmdOK);
#undef QL_CONTROL
}  // namespace ql::admin::ctl
