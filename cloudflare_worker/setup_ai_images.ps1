# One-time set-up of Torvane's Cloudflare Worker on Windows (setup_ai_images.sh
# does the same on Linux). Torvane's Settings starts it from a copy in the
# temporary folder; setup_ai_images.bat starts it from this folder.
#
#   powershell -NoProfile -ExecutionPolicy Bypass -File setup_ai_images.ps1 [-SwitchAccount]
#
# It installs Node.js (winget) and Wrangler (npm, into
# %LOCALAPPDATA%\torvane\wrangler) when they are missing, logs you into YOUR
# Cloudflare account in your browser, deploys the image Worker, gives it a new
# random shared secret and writes the Worker's address and secret into
# Torvane's settings file (%USERPROFILE%\.torvane\config.json, every other
# setting kept). Torvane moves the secret into protected storage at its next
# start. -SwitchAccount first clears Wrangler's cached Cloudflare login.
param([switch]$SwitchAccount)

$ErrorActionPreference = 'Stop'
Set-Location -LiteralPath $PSScriptRoot

# A copy made by Torvane's Settings holds setup.lock: locked while the set-up
# runs, so that a later launch never removes the folder under it. Run from
# any other folder, nothing is made here.
$script:InUse = $null
$lockPath = Join-Path $PSScriptRoot 'setup.lock'
if (Test-Path -LiteralPath $lockPath -PathType Leaf) {
    try {
        $script:InUse = [System.IO.File]::Open($lockPath, 'Open', 'ReadWrite', 'ReadWrite')
        $script:InUse.Lock(0, 1)
    } catch {
        if ($script:InUse) { $script:InUse.Dispose() }
        $script:InUse = $null
    }
}

function Finish([int]$code) {
    # The window stays open; the set-up no longer needs the folder.
    if ($script:InUse) { $script:InUse.Dispose(); $script:InUse = $null }
    Write-Host ''
    if ($code -eq 0) {
        Write-Host "Finished: the Worker is deployed and its URL and secret are in Torvane's settings." -ForegroundColor Green
        Write-Host "Close this window, then close and reopen Torvane's Settings to see them."
    } else {
        Write-Host 'The set-up did not finish. Fix the problem above and run it again.' -ForegroundColor Red
    }
    exit $code
}

function Fail([string]$message) {
    Write-Host ''
    Write-Host "Error: $message" -ForegroundColor Red
    Finish 1
}

function Have([string]$name) { return [bool](Get-Command $name -ErrorAction SilentlyContinue) }

Write-Host '== Torvane: Cloudflare Worker set-up =='
if (-not (Test-Path 'worker.js') -or -not (Test-Path 'wrangler.toml') -or -not (Test-Path 'write_settings.js')) {
    Fail 'worker.js, wrangler.toml or write_settings.js is missing beside this script.'
}

# --- Node.js and npm ---------------------------------------------------------------
if (-not (Have 'node') -or -not (Have 'npm')) {
    Write-Host 'Node.js and npm are needed; installing them (Windows may ask for admin rights)...'
    if (-not (Have 'winget')) { Fail 'winget is not available. Install Node.js LTS from nodejs.org, then run this again.' }
    & winget install --id OpenJS.NodeJS.LTS -e --accept-source-agreements --accept-package-agreements
    $env:Path = [Environment]::GetEnvironmentVariable('Path', 'Machine') + ';' + [Environment]::GetEnvironmentVariable('Path', 'User')
    if (-not (Have 'node') -or -not (Have 'npm')) { Fail 'Node.js could not be installed.' }
}

# --- Wrangler ------------------------------------------------------------------------
$tools = Join-Path $env:LOCALAPPDATA 'torvane\wrangler'
$wrangler = Join-Path $tools 'node_modules\.bin\wrangler.cmd'
if (Have 'wrangler') {
    $wrangler = 'wrangler'
} elseif (-not (Test-Path $wrangler)) {
    Write-Host "Installing Wrangler (Cloudflare's deployment tool) with npm..."
    New-Item -ItemType Directory -Force -Path $tools | Out-Null
    & npm install --prefix $tools --no-audit --no-fund wrangler
    if ($LASTEXITCODE -ne 0 -or -not (Test-Path $wrangler)) { Fail 'Wrangler could not be installed.' }
}

# --- Cloudflare login ----------------------------------------------------------------
if ($SwitchAccount) {
    Write-Host 'Clearing the cached Cloudflare login...'
    & $wrangler logout
}
$who = (& $wrangler whoami 2>&1 | Out-String)
if ($LASTEXITCODE -ne 0 -or $who -match 'not authenticated') {
    Write-Host 'Your browser opens now: log into YOUR Cloudflare account and allow Wrangler.'
    & $wrangler login
    if ($LASTEXITCODE -ne 0) { Fail 'The Cloudflare login did not complete.' }
}

# --- deploy ----------------------------------------------------------------------------
Write-Host 'Deploying the image Worker...'
$out = (& $wrangler deploy 2>&1 | Out-String)
Write-Host $out
if ($LASTEXITCODE -ne 0) { Fail 'The deploy failed.' }
$m = [regex]::Match($out, 'https://[A-Za-z0-9._-]*\.workers\.dev')
if (-not $m.Success) { Fail "The deploy did not report the Worker's address." }
$url = $m.Value

# --- shared secret and Torvane's settings ------------------------------------------
# The settings get the new secret first: when they cannot be written, the
# Worker keeps the secret Torvane already has. write_settings.js replaces the
# file atomically with every other key kept; the secret travels on standard
# input.
$bytes = New-Object byte[] 32
[System.Security.Cryptography.RandomNumberGenerator]::Create().GetBytes($bytes)
$secret = -join ($bytes | ForEach-Object { $_.ToString('x2') })
$config = Join-Path $env:USERPROFILE '.torvane\config.json'
"$url`n$secret" | & node (Join-Path $PSScriptRoot 'write_settings.js') $config
if ($LASTEXITCODE -ne 0) { Fail "Torvane's settings file could not be written; the Worker keeps its secret." }
Write-Host 'Giving the Worker its shared secret...'
$secret | & $wrangler secret put AUTH_TOKEN
if ($LASTEXITCODE -ne 0) { Fail "The Worker's secret could not be set, so it does not match the one now in Torvane's settings. Run this set-up again." }

Write-Host "Worker URL: $url"
Finish 0
