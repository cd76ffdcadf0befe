@echo off
rem NIGHTLY.BAT: Tally's nightly run. First --check (the rules as read,
rem nothing written), then /ADJUST (the changed levels written back), both
rem appended to TALLY.LOG, then one dated line with the night's status.
rem The batch file ends with Tally's exit status, which the Task
rem Scheduler shows as the task's last result:
rem   0  done
rem   3  done, but a line of TALLY.CFG was read otherwise than it may be
rem      meant: read the notes in TALLY.LOG, or run --check by hand
rem   1  a file could not be opened, read or written: nothing more was done
rem   2  a wrong command line: look at the lines below
rem   130, 143  stopped (Ctrl-C; Ctrl-Break or the window closed)
rem If --check ends in 1 or 2, the /ADJUST run is not made that night.
setlocal

rem ---- Edit these lines for your board -----------------------------------
rem TALLY: the program. As shipped, the one beside this file.
set TALLY=%~dp0TALLYMAN.EXE
rem BOARD: the ratio configuration, by its full path.
rem As shipped: the sample board (try it on a copy first).
set BOARD=%~dp0SAMPLE\PCB\TALLY.CFG
rem DRIVE: for a board under DOSBox, its drive C: as a Windows folder, as
rem the "mount c" line of DOSBox's configuration names it, without a
rem backslash at its end:       set DRIVE=C=D:\DOSBOX\C
rem For a board whose DOS paths are this PC's own (32-bit Windows), leave
rem it empty:                   set DRIVE=
set DRIVE=C=%~dp0SAMPLE
rem LOG: where each night's output goes, appended.
set LOG=%~dp0TALLY.LOG
rem -------------------------------------------------------------------------

set DRIVEARG=
if defined DRIVE set DRIVEARG=--drive "%DRIVE%"
rem A quoted folder ending in \ would keep the closing quote in the
rem argument (cmd's \"): a DRIVE that ends in \ goes unquoted.
if defined DRIVE if "%DRIVE:~-1%"=="\" set DRIVEARG=--drive %DRIVE%

"%TALLY%" %DRIVEARG% "%BOARD%" --check >>"%LOG%" 2>&1
set STATUS=%ERRORLEVEL%
if %STATUS%==1 goto done
if %STATUS%==2 goto done
if %STATUS% GEQ 128 goto done
"%TALLY%" %DRIVEARG% "%BOARD%" /ADJUST >>"%LOG%" 2>&1
set STATUS=%ERRORLEVEL%

:done
set MEANING=failed: a file could not be opened, read or written
if %STATUS%==0 set MEANING=done
if %STATUS%==3 set MEANING=done, with notes on the configuration
if %STATUS%==2 set MEANING=failed: a wrong command line
if %STATUS% GEQ 128 set MEANING=stopped
echo %DATE% %TIME% Tally nightly: status %STATUS%, %MEANING%>>"%LOG%"
exit /b %STATUS%
