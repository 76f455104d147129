@ECHO OFF
REM CYCLE [COM1 or COM2] [1, 2 or A]
REM Stores the PCI configuration of the fixture (KEPMORA), switches the
REM slot off and on again through the slot power controller (DORVIK) and
REM restores the configuration (RELANTO). Defaults: COM1, slot 1. Stops at
REM the first step that fails, leaving that step's ERRORLEVEL; 0 when every
REM step succeeded (RELANTO: 2 when it restored the file but not all of it).
REM A slot switched on that holds no card stops it before the restore with
REM DORVIK's ERRORLEVEL 3 (/N): no card was power-cycled.
REM The save file is SHED.TXT in the current folder. At its end it adds a
REM line for each step that ran to CYCLE.LOG: the tool's log, the step and
REM its ERRORLEVEL.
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

ECHO CYCLE: storing the PCI configuration in SHED.TXT
KEPMORA
SET CYCLE_K=0
IF ERRORLEVEL 1 SET CYCLE_K=1
IF NOT "%CYCLE_K%"=="0" GOTO NOSTORE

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
GOTO END

:USAGE
ECHO Usage: CYCLE [COM1 or COM2] [1, 2 or A]
ECHO Store, slot power off, slot power on, restore; defaults COM1 and slot 1.
REM DORVIK's help page ends with ERRORLEVEL 1: a bad argument is a failure.
DORVIK /H > NUL
GOTO END
:NOSTORE
ECHO CYCLE: the store failed (see KEPMORA.LOG); the slot was not switched
GOTO END
:NOOFF
ECHO CYCLE: the slot could not be switched off; SHED.TXT holds the store
GOTO END
:NOON
ECHO CYCLE: the slot did not power on; the configuration was not restored
GOTO END
:NOCARD
ECHO CYCLE: no card in slot %CYCLE_S%, so no card was power-cycled; nothing was restored
GOTO END
:PARTIAL
ECHO CYCLE: restored, but not all of it: RELANTO.LOG lists what did not come back
GOTO END
:NORESTORE
ECHO CYCLE: the restore stopped or restored nothing (see RELANTO.LOG)
:END
REM The record goes to CYCLE.LOG last: DOSBox's shell sends everything
REM after a redirected command to the screen, even when its own output
REM went to a file. A tool's log ends without a line end after its final
REM status, so that status and the step share a line.
IF "%CYCLE_K%"=="" GOTO CLEAR
ECHO CYCLE (slot %CYCLE_S%, COM%CYCLE_C%)>> CYCLE.LOG
IF EXIST KEPMORA.LOG TYPE KEPMORA.LOG>> CYCLE.LOG
ECHO  KEPMORA (ERRORLEVEL %CYCLE_K%)>> CYCLE.LOG
IF "%CYCLE_F%"=="" GOTO CLEAR
ECHO DORVIK /C%CYCLE_C% /S%CYCLE_S% /OFF (ERRORLEVEL %CYCLE_F%)>> CYCLE.LOG
IF "%CYCLE_N%"=="" GOTO CLEAR
ECHO DORVIK /C%CYCLE_C% /S%CYCLE_S% /ON /N (ERRORLEVEL %CYCLE_N%)>> CYCLE.LOG
IF "%CYCLE_R%"=="" GOTO CLEAR
IF EXIST RELANTO.LOG TYPE RELANTO.LOG>> CYCLE.LOG
ECHO  RELANTO (ERRORLEVEL %CYCLE_R%)>> CYCLE.LOG
:CLEAR
SET CYCLE_C=
SET CYCLE_S=
SET CYCLE_K=
SET CYCLE_F=
SET CYCLE_N=
SET CYCLE_R=
