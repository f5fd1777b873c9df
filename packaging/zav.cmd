@echo off
rem zav @VERSION@: runs zav.jar, which lies beside this file, with the Java that
rem JAVA_HOME names, else the first java.exe on PATH. The arguments are passed on
rem through percent-star, which cmd reads once more: one that holds & | < > or ^ must be in
rem double quotes ("a&b") and hold no double quote of its own; a caret (a^&b) is
rem spent by the caller's cmd, and the & would end zav's command line here. The
rem exit code is zav's (0 success, 1 a failure Windows reported, 2 a usage
rem error), 9009 when no Java is found.
setlocal
set "ZAV_JAR=%~dp0zav.jar"
set "ZAV_JAVA="

if not defined JAVA_HOME goto :path
set "ZAV_HOME=%JAVA_HOME:"=%"
if "%ZAV_HOME:~-1%"=="\" set "ZAV_HOME=%ZAV_HOME:~0,-1%"
if exist "%ZAV_HOME%\bin\java.exe" set "ZAV_JAVA=%ZAV_HOME%\bin\java.exe"
if defined ZAV_JAVA goto :found
echo zav: JAVA_HOME is "%JAVA_HOME%", which holds no bin\java.exe: set JAVA_HOME to the folder of a Java installation (the one that holds bin\java.exe), or remove it to use the java.exe on PATH. 1>&2
endlocal & exit /b 9009

:path
for %%J in (java.exe) do set "ZAV_JAVA=%%~$PATH:J"
if defined ZAV_JAVA goto :found
echo zav: no Java found: JAVA_HOME is not set and no java.exe is on PATH. Install Java 8 or later, then set JAVA_HOME to its folder (set JAVA_HOME=C:\Program Files\Java\jdk-17) or put its bin folder on PATH. 1>&2
endlocal & exit /b 9009

:found
rem Class-data sharing: a JVM of version 13 or later maps an archive of zav's
rem classes, kept in this user's own folder, instead of loading and checking them
rem at each run, which starts zav faster. The archive is made once per version of
rem zav and of Java, by a run of its own that loads every class of zav.jar. An
rem older JVM, one whose version is not known, no folder of this user's own, or an
rem archive that could not be made, and zav runs without it.
set "ZAV_CDS="
if defined ZAV_NO_CDS goto :run
if not defined LOCALAPPDATA goto :run
rem Only at the medium integrity level, as whoami shows it, does zav use one:
rem any process of this user may write LOCALAPPDATA without elevation, and could
rem plant an archive there for an administrator's Java to map. A whoami that
rem shows no level, or none that can be read, counts as elevated.
set "ZAV_MEDIUM="
for /f "usebackq tokens=3 delims=," %%S in (`"%SystemRoot%\System32\whoami.exe" /groups /fo csv /nh 2^>nul`) do (
  if "%%~S"=="S-1-16-8192" set "ZAV_MEDIUM=1"
  if "%%~S"=="S-1-16-12288" goto :run
  if "%%~S"=="S-1-16-16384" goto :run
)
if not defined ZAV_MEDIUM goto :run
for %%J in ("%ZAV_JAVA%") do set "ZAV_RELEASE=%%~dpJ..\release"
if not exist "%ZAV_RELEASE%" goto :run
set "ZAV_JAVA_VERSION="
for /f "usebackq tokens=1,* delims==" %%A in ("%ZAV_RELEASE%") do if "%%A"=="JAVA_VERSION" set "ZAV_JAVA_VERSION=%%~B"
if not defined ZAV_JAVA_VERSION goto :run
set "ZAV_MAJOR="
for /f "tokens=1 delims=.-+" %%M in ("%ZAV_JAVA_VERSION%") do set "ZAV_MAJOR=%%M"
rem Not a number of two or more digits (1.8.0_x, 9 to 12): no archive.
if not defined ZAV_MAJOR goto :run
set /a "ZAV_MAJOR_NUMBER=ZAV_MAJOR" 2>nul
if not "%ZAV_MAJOR_NUMBER%"=="%ZAV_MAJOR%" goto :run
if %ZAV_MAJOR_NUMBER% LSS 13 goto :run
set "ZAV_CDS_DIR=%LOCALAPPDATA%\zav\@VERSION@"
set "ZAV_CDS_FILE=%ZAV_CDS_DIR%\java-%ZAV_JAVA_VERSION%.jsa"
if exist "%ZAV_CDS_FILE%" goto :shared
rem A Java that made no archive is not asked again on the day it failed; the
rem marker holds that day as the variable DATE writes it. Any process of this
rem user may write the marker, so its text is only compared, through delayed
rem expansion, which reads no command in it; a percent would let cmd run it.
set "ZAV_CDS_FAILED="
set "ZAV_CDS_TODAY="
if exist "%ZAV_CDS_FILE%.none" set /p ZAV_CDS_FAILED=<"%ZAV_CDS_FILE%.none"
setlocal EnableDelayedExpansion
rem (Wine's echo adds a blank before the redirection.)
if defined ZAV_CDS_FAILED if "!ZAV_CDS_FAILED!"=="!DATE!" set "ZAV_CDS_TODAY=1"
if defined ZAV_CDS_FAILED if "!ZAV_CDS_FAILED!"=="!DATE! " set "ZAV_CDS_TODAY=1"
endlocal & set "ZAV_CDS_TODAY=%ZAV_CDS_TODAY%"
set "ZAV_CDS_FAILED="
if defined ZAV_CDS_TODAY goto :run
if exist "%ZAV_CDS_FILE%.none" del "%ZAV_CDS_FILE%.none" 1>nul 2>nul
if not exist "%ZAV_CDS_DIR%\" mkdir "%ZAV_CDS_DIR%" 1>nul 2>nul
if not exist "%ZAV_CDS_DIR%\" goto :run
rem Written under a name of its own and then renamed, so that a zav started
rem meanwhile never maps half an archive; the JVM's messages stay off the output.
set "ZAV_CDS_MADE=%ZAV_CDS_FILE%.%RANDOM%%RANDOM%.tmp"
"%ZAV_JAVA%" -XX:ArchiveClassesAtExit="%ZAV_CDS_MADE%" -Xlog:cds=off -Xlog:cds+dynamic=off -cp "%ZAV_JAR%" com.tobrinel.zav.cli.ClassDataTraining 1>nul 2>nul
if exist "%ZAV_CDS_MADE%" move /y "%ZAV_CDS_MADE%" "%ZAV_CDS_FILE%" 1>nul 2>nul
if exist "%ZAV_CDS_MADE%" del "%ZAV_CDS_MADE%" 1>nul 2>nul
if exist "%ZAV_CDS_FILE%" goto :shared
echo %DATE%>"%ZAV_CDS_FILE%.none" 2>nul
goto :run

:shared
set ZAV_CDS=-XX:SharedArchiveFile="%ZAV_CDS_FILE%" -Xshare:auto

:run
"%ZAV_JAVA%" %ZAV_CDS% -jar "%ZAV_JAR%" %*
endlocal & exit /b %ERRORLEVEL%
