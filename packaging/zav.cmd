@echo off
rem zav @VERSION@: runs zav.jar, which lies beside this file, with the Java that
rem JAVA_HOME names, else the first java.exe on PATH. Every argument is passed on
rem as typed; the exit code is zav's (0 success, 1 a failure Windows reported,
rem 2 a usage error), 9009 when no Java is found.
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
rem Class-data sharing: a JVM of version 13 or later keeps the classes zav loads in
rem an archive in this user's own folder, made at the first run, and maps it at
rem later ones, which starts zav faster. An older JVM, one whose version is not
rem known, or no folder of this user's own, and zav runs without it.
set "ZAV_CDS="
if defined ZAV_NO_CDS goto :run
if not defined LOCALAPPDATA goto :run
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
if not exist "%ZAV_CDS_FILE%" goto :dump
set ZAV_CDS=-XX:SharedArchiveFile="%ZAV_CDS_FILE%" -Xshare:auto
goto :run

:dump
if not exist "%ZAV_CDS_DIR%\" mkdir "%ZAV_CDS_DIR%" 1>nul 2>nul
if not exist "%ZAV_CDS_DIR%\" goto :run
rem The archive is written as the JVM ends; its messages are kept off zav's output.
set ZAV_CDS=-XX:ArchiveClassesAtExit="%ZAV_CDS_FILE%" -Xlog:cds=off -Xlog:cds+dynamic=off

:run
"%ZAV_JAVA%" %ZAV_CDS% -jar "%ZAV_JAR%" %*
endlocal & exit /b %ERRORLEVEL%
