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
// The device pages' line above the status bar: the profile under test.
inline constexpr std::string_view lblUnderTest[4] = {"lblUnderTest(0)", "lblUnderTest(1)", "",
                                                     "lblUnderTest(3)"};
// "Specific" and "Advanced": a line for the installer when the tool hosts its
// built-in control object ("Common" says it in lblCONotice).
inline constexpr std::string_view lblBuiltInNote[4] = {"", "lblBuiltInNote(1)", "",
                                                       "lblBuiltInNote(3)"};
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
// "Scale Profile": the UnifiedPOS release the service object presents
QL_CONTROL(frmUnifiedPos);
QL_CONTROL(lstUposVersion);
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
// "Common": properties
QL_CONTROL(frmCommonProperties);
QL_CONTROL(lblDeviceName);
QL_CONTROL(lblDeviceDescription);
QL_CONTROL(lblServiceObjectDescription);
QL_CONTROL(lblServiceObjectVersion);
QL_CONTROL(lblOpenResult);
QL_CONTROL(lblState);
QL_CONTROL(lblClaimed);
QL_CONTROL(lblDataCount);
QL_CONTROL(lblCheckHealthText);
QL_CONTROL(lblPowerState);
QL_CONTROL(lblCapPowerReporting);
QL_CONTROL(lblResultCode);
QL_CONTROL(lblResultCodeExtended);
QL_CONTROL(chkDeviceEnabled);
QL_CONTROL(chkFreezeEvents);
QL_CONTROL(chkDataEventEnabled);
QL_CONTROL(chkAutoDisable);
QL_CONTROL(lstPowerNotify);
QL_CONTROL(lstBinaryConversion);
QL_CONTROL(cmdRefreshState);
QL_CONTROL(cmdRefreshDataCount);
// "Common": methods
QL_CONTROL(frmCommonMethods);
QL_CONTROL(cmdOpen);
QL_CONTROL(cmdClaimDevice);
QL_CONTROL(cmdReleaseDevice);
QL_CONTROL(cmdClose);
QL_CONTROL(cmdCheckHealth);
QL_CONTROL(cmdClearInput);
QL_CONTROL(lstClaimTimeout);
QL_CONTROL(lstCheckHealth);
// "Common": control object
QL_CONTROL(frmControlObject);
QL_CONTROL(lblCOVersion);
QL_CONTROL(lblCODescription);
QL_CONTROL(lblCONotice);
// "Specific": scale properties
QL_CONTROL(frmScaleProperties);
QL_CONTROL(lblMaximumWeight);
QL_CONTROL(lblWeightUnit);
QL_CONTROL(lblMaxDisplayTextChars);
QL_CONTROL(lblCapDisplay);
QL_CONTROL(lblCapDisplayText);
QL_CONTROL(lblCapPriceCalculating);
QL_CONTROL(lblCapTareWeight);
QL_CONTROL(lblCapZeroScale);
QL_CONTROL(lblSalesPrice);
QL_CONTROL(cmdReadSalesPrice);
QL_CONTROL(txtUnitPrice);
QL_CONTROL(cmdReadUnitPrice);
QL_CONTROL(cmdWriteUnitPrice);
QL_CONTROL(txtTareWeight);
QL_CONTROL(cmdReadTareWeight);
QL_CONTROL(cmdWriteTareWeight);
QL_CONTROL(chkAsyncMode);
// "Specific": scale methods
QL_CONTROL(frmScaleMethods);
QL_CONTROL(txtDisplayText);
QL_CONTROL(cmdDisplayText);
QL_CONTROL(lstReadWeightTimeout);
QL_CONTROL(cmdZeroScale);
QL_CONTROL(cmdReadWeight);
QL_CONTROL(lblWeight);
QL_CONTROL(lblWeightInUnit);
// "Specific": live weight, on a device with CapStatusUpdate
QL_CONTROL(chkStatusNotify);
QL_CONTROL(lblLiveWeightCaption);
QL_CONTROL(lblLiveWeight);
// "Advanced": service object direct I/O
QL_CONTROL(frmDirectIO);
QL_CONTROL(cmdDirectIO);
QL_CONTROL(Combo1);
QL_CONTROL(Combo2);
QL_CONTROL(Combo3);
// "Advanced": vendor commands
QL_CONTROL(frmVendorCmds);
QL_CONTROL(chkLatch);
QL_CONTROL(chkMfgAllow0);
QL_CONTROL(cmdProto);
QL_CONTROL(lblProtocol);
QL_CONTROL(cmdGetTransaction);
QL_CONTROL(lblTransactionWeight);
QL_CONTROL(lblTransactionUnitPrice);
QL_CONTROL(lblTransactionSalesPrice);
QL_CONTROL(lblNonPort);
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
