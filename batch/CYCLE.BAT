@ECHO OFF
REM CYCLE [COM1 or COM2] [1, 2 or A] [N] [KEEPGOING]
REM Stores the PCI configuration of the fixture (KEPMORA), switches the
REM slot off and on again through the slot power controller (DORVIK) and
REM restores the configuration (RELANTO); with N (1 to 9999) it stores once
REM and then switches and restores N times. Defaults: COM1, slot 1, one
REM cycle. Stops at the first step that fails, leaving that step's
REM ERRORLEVEL; 0 when every cycle came back whole. A restore that brought
REM back not all of it (RELANTO: 2) stops it too, unless KEEPGOING is given:
REM then the cycles go on, and the ERRORLEVEL at the end is 2. A slot
REM switched on that holds no card stops it before the restore with
REM DORVIK's ERRORLEVEL 3 (/N): no card was power-cycled.
REM The save file is SHED.TXT in the current folder. CYCLOG.COM counts the
REM cycles and adds to CYCLE.LOG a line for each step that ran (the tool's
REM log, the step and its ERRORLEVEL, each with its cycle's number) and a
REM last line with the counts.
SET CYCLE_C=
SET CYCLE_S=
SET CYCLE_K=
SET CYCLE_F=
SET CYCLE_N=
SET CYCLE_R=
IF "%1"=="" SET CYCLE_C=1
IF "%1"=="COM1" SET CYCLE_C=1
IF "%1"=="com1" SET CYCLE_C=1
IF "%1"=="COM2" SET CYCLE_C=2
IF "%1"=="com2" SET CYCLE_C=2
IF "%2"=="" SET CYCLE_S=1
IF "%2"=="1" SET CYCLE_S=1
IF "%2"=="2" SET CYCLE_S=2
IF "%2"=="A" SET CYCLE_S=A
IF "%2"=="a" SET CYCLE_S=A
IF "%CYCLE_C%"=="" GOTO USAGE
IF "%CYCLE_S%"=="" GOTO USAGE
REM CYCLOG's ERRORLEVEL 10 is its go-ahead, so that a CYCLOG that did not
REM run (missing) starts nothing and never repeats a cycle.
CYCLOG BEGIN %CYCLE_S% %CYCLE_C% %3 %4 %5 %6 %7 %8 %9
IF ERRORLEVEL 10 GOTO STORE
IF ERRORLEVEL 2 GOTO CLEAR
GOTO USAGE

:STORE
ECHO CYCLE: storing the PCI configuration in SHED.TXT
KEPMORA
SET CYCLE_K=0
IF ERRORLEVEL 1 SET CYCLE_K=1
CYCLOG STORE %CYCLE_K%
IF NOT "%CYCLE_K%"=="0" GOTO NOSTORE
IF NOT ERRORLEVEL 10 GOTO END

:NEXT
SET CYCLE_F=-
SET CYCLE_N=-
SET CYCLE_R=-
ECHO CYCLE: switching slot %CYCLE_S% off through COM%CYCLE_C%
DORVIK /C%CYCLE_C% /S%CYCLE_S% /OFF
SET CYCLE_F=0
IF ERRORLEVEL 1 SET CYCLE_F=1
IF ERRORLEVEL 2 SET CYCLE_F=2
IF ERRORLEVEL 255 SET CYCLE_F=255
IF NOT "%CYCLE_F%"=="0" GOTO NOOFF

ECHO CYCLE: switching slot %CYCLE_S% on through COM%CYCLE_C%
DORVIK /C%CYCLE_C% /S%CYCLE_S% /ON /N
SET CYCLE_N=0
IF ERRORLEVEL 1 SET CYCLE_N=1
IF ERRORLEVEL 2 SET CYCLE_N=2
IF ERRORLEVEL 3 SET CYCLE_N=3
IF ERRORLEVEL 255 SET CYCLE_N=255
IF "%CYCLE_N%"=="3" GOTO NOCARD
IF NOT "%CYCLE_N%"=="0" GOTO NOON

ECHO CYCLE: restoring the PCI configuration from SHED.TXT
RELANTO
SET CYCLE_R=0
IF ERRORLEVEL 1 SET CYCLE_R=1
IF ERRORLEVEL 2 SET CYCLE_R=2
IF "%CYCLE_R%"=="2" GOTO PARTIAL
IF NOT "%CYCLE_R%"=="0" GOTO NORESTORE
ECHO CYCLE: done; the configuration came back as it was stored
GOTO LOGGED

:USAGE
ECHO Usage: CYCLE [COM1 or COM2] [1, 2 or A] [N] [KEEPGOING]
ECHO Store, slot power off, slot power on, restore; defaults COM1 and slot 1.
ECHO With N (1 to 9999): store once, then power off, on and restore N times.
ECHO KEEPGOING: go on after a restore that brought back not all of it.
REM DORVIK's help page ends with ERRORLEVEL 1: a bad argument is a failure.
DORVIK /H > NUL
GOTO CLEAR
:NOSTORE
ECHO CYCLE: the store failed (see KEPMORA.LOG); the slot was not switched
GOTO END
:NOOFF
ECHO CYCLE: the slot could not be switched off; SHED.TXT holds the store
GOTO LOGGED
:NOON
ECHO CYCLE: the slot did not power on; the configuration was not restored
GOTO LOGGED
:NOCARD
ECHO CYCLE: no card in slot %CYCLE_S%, so no card was power-cycled; nothing was restored
GOTO LOGGED
:PARTIAL
ECHO CYCLE: restored, but not all of it: RELANTO.LOG lists what did not come back
GOTO LOGGED
:NORESTORE
ECHO CYCLE: the restore stopped or restored nothing (see RELANTO.LOG)
:LOGGED
CYCLOG CYCLE %CYCLE_F% %CYCLE_N% %CYCLE_R%
IF ERRORLEVEL 10 GOTO NEXT
:END
REM The run's ERRORLEVEL is CYCLOG's: the failed step's, 2 when a cycle
REM came back not whole, 0 when every one came back whole.
CYCLOG END
:CLEAR
SET CYCLE_C=
SET CYCLE_S=
SET CYCLE_K=
SET CYCLE_F=
SET CYCLE_N=
SET CYCLE_R=
