@echo off
rem Double-clicked, joins the pieces in this script's own folder, then keeps the
rem window open until a key is pressed, so that the report can be read. The
rem program's exit status is passed on.
setlocal
rem Cleared first, so that only a pushd that fails leaves the status set.
(call )
pushd "%~dp0"
if errorlevel 1 goto no_folder
"%~dp0tarnel.exe"
set status=%errorlevel%
popd
echo.
pause
exit /b %status%

:no_folder
pause
exit /b 1
