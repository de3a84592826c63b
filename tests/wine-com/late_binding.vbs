' A script client of QLBalanceSvc.clsQLSCL: creation by ProgID and calls by
' name, with the argument types a script passes (variables by reference,
' Booleans, literals), and the direct I/O results.
' Prints "N passed, M failed".
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
  If ok Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAIL [vbscript] " & what
  End If
End Sub

Dim so, index, rc, data, text
Set so = CreateObject("QLBalanceSvc.clsQLSCL")

' Properties by index, literal and from a variable.
index = 9
Check so.GetPropertyNumber(index) = 1, "State is closed"
Check so.GetPropertyNumber(8) = 0, "no ServiceObjectVersion while closed"
Check so.GetPropertyNumber(6) = 101, "ResultCode while closed"
Check so.GetOpenResult() = 0, "GetOpenResult of a new instance"
Check so.COFreezeEvents(True) = 0, "COFreezeEvents(True)"
Check so.COFreezeEvents(False) = 0, "COFreezeEvents(False)"
so.mlng_pErrorResponse = 11
Check so.mlng_pErrorResponse = 11, "mlng_pErrorResponse read back"

' Direct I/O with variables (passed by reference) on a closed device.
data = 0
text = ""
rc = so.DirectIO(2, data, text)
Check VarType(rc) = vbLong, "DirectIO 2 answers a Long"
Check rc = 101, "DirectIO 2 on a closed device"

' Opened without a control object: the zero commands need only the open.
rc = so.OpenService("Scale", "winescale", Nothing)
Check rc = 0, "OpenService of winescale"
Check so.GetOpenResult() = 0, "GetOpenResult after the open"
Check so.GetPropertyNumber(8) = 1006000, "ServiceObjectVersion is 1006000"
Check Left(so.GetPropertyString(1000004), 40) = "QLBalanceSvc - OPOS Scale Service Object", _
  "ServiceObjectDescription"
Check so.GetPropertyString(1000003) = "Quarlon scale", "DeviceName"
Check so.GetPropertyNumber(9) = 2, "State is idle"
rc = so.DirectIO(2, data, text)
Check VarType(rc) = vbLong, "DirectIO 2 answers a Long"
Check rc = 0, "DirectIO 2 accepts zero weights"
rc = so.DirectIO(3, 0, "")
Check VarType(rc) = vbLong, "DirectIO 3 answers a Long"
Check rc = 0, "DirectIO 3 rejects zero weights"
Check so.CloseService() = 0, "CloseService"

' A failed open leaves its cause in GetOpenResult.
Set so = CreateObject("QLBalanceSvc.clsQLSCL")
rc = so.OpenService("Scale", "No such profile", Nothing)
Check rc = 109, "OpenService of a missing profile"
Check so.GetOpenResult() = 402, "GetOpenResult after the failed open"
Set so = Nothing

WScript.Echo passed & " passed, " & failed & " failed"
WScript.Quit failed
