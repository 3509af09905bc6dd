@echo off
rem Starts the Cloudflare Worker set-up from this folder (double-click it).
rem Add -SwitchAccount to set up under another Cloudflare account.
powershell -NoProfile -ExecutionPolicy Bypass -File "%~dp0setup_ai_images.ps1" %*
pause
