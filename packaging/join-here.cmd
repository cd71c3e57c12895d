@echo off
rem Double-clicked, joins the pieces in this script's own folder. Given a path,
rem as Explorer gives a file or folder dropped onto the script or sent to it
rem from the "Send to" menu, joins in that folder, or joins the set of that
rem piece (for any other file, the job in its folder). Then keeps the window
rem open until a key is pressed, so that the report can be read, and passes
rem the program's exit status on. Named join-here-and-remove-pieces.cmd, the
rem same script has each piece removed once the output holds it (tarnel
rem --remove-pieces).
rem The path is used only as %~1, %~f1, %~dp1 and %~nx1, in double quotes,
rem outside brackets and never through call or a variable, so that the
rem characters & ( ) ^ ! and the percent sign in it stay what they are.
setlocal DisableDelayedExpansion
rem Set here, from the script's own name alone, never from what is dropped.
set option=
set script=join-here.cmd
if /i not "%~n0"=="join-here-and-remove-pieces" goto named
set option=--remove-pieces
set script=join-here-and-remove-pieces.cmd
:named
rem Cleared first, so that only a pushd that fails leaves the status set.
(call )
if "%~1"=="" goto own_folder
rem A folder holds at least "." and "..".
if exist "%~1\*" goto dropped_folder
if exist "%~1" goto dropped_file
>&2 echo %script%: "%~1" is no file or folder; nothing was joined.
goto failed

:own_folder
pushd "%~dp0"
goto entered
:dropped_folder
rem Its full form, with / turned into \: Wine's pushd takes a / for a switch and
rem fails with the status left at 0, and the program would join here.
pushd "%~f1"
goto entered
:dropped_file
pushd "%~dp1"
if errorlevel 1 goto failed
rem A piece joins its set (movie.avi.001, movie0001.cut); any other file, such
rem as the job file, the job in its folder. Named within that folder, as the
rem report names the set and its output.
"%~dp0tarnel.exe" %option% "%~nx1"
goto ran
:entered
if errorlevel 1 goto failed
"%~dp0tarnel.exe" %option%
:ran
set status=%errorlevel%
popd
echo.
pause
exit /b %status%

:failed
pause
exit /b 1
