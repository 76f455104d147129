@ECHO OFF
REM CYCLE [COM1 or COM2] [1, 2 or A]
REM Stores the PCI configuration of the fixture (KEPMORA), switches the
REM slot off and on again through the slot power controller (DORVIK) and
REM restores the configuration (RELANTO). Defaults: COM1, slot 1. Stops at
REM the first step that fails, leaving that step's ERRORLEVEL; 0 when every
REM step succeeded. The save file is SHED.TXT in the current folder.
SET CYCLE_C=
SET CYCLE_S=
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
IF ERRORLEVEL 1 GOTO NOSTORE
ECHO CYCLE: switching slot %CYCLE_S% off through COM%CYCLE_C%
DORVIK /C%CYCLE_C% /S%CYCLE_S% /OFF
IF ERRORLEVEL 1 GOTO NOOFF
ECHO CYCLE: switching slot %CYCLE_S% on through COM%CYCLE_C%
DORVIK /C%CYCLE_C% /S%CYCLE_S% /ON
IF ERRORLEVEL 1 GOTO NOON
ECHO CYCLE: restoring the PCI configuration from SHED.TXT
RELANTO
IF ERRORLEVEL 1 GOTO NORESTORE
ECHO CYCLE: done; RELANTO.LOG lists what did not come back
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
:NORESTORE
ECHO CYCLE: the restore failed (see RELANTO.LOG)
:END
SET CYCLE_C=
SET CYCLE_S=
