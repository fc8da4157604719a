# Installs or refreshes a Quillet agent skill in an agent's skill folder.
# Manages only SKILL.md and installation.json in the destination; other files are kept.
# A SKILL.md that the user changed, or that this installer did not write, is left alone and
# reported as a conflict.
param(
    [Parameter(Mandatory = $true)][string]$Destination,
    [Parameter(Mandatory = $true)][string]$CliPath,
    [string]$SkillName = 'quillet'
)

$ErrorActionPreference = 'Stop'
$installer = 'quillet-skill-installer'

function Get-Digest([string]$Path) {
    (Get-FileHash -LiteralPath $Path -Algorithm SHA256).Hash.ToLowerInvariant()
}

$source = Join-Path (Split-Path -Parent $PSScriptRoot) (Join-Path $SkillName 'SKILL.md')
if (-not (Test-Path -LiteralPath $source -PathType Leaf)) {
    Write-Error "Skill not found in this installation: $source"
    exit 2
}
if (-not (Test-Path -LiteralPath $CliPath -PathType Leaf)) {
    Write-Error "Quillet 未安装或已移动: $CliPath"
    exit 2
}

$target = Join-Path $Destination 'SKILL.md'
$record = Join-Path $Destination 'installation.json'
$sourceDigest = Get-Digest $source

if (Test-Path -LiteralPath $target -PathType Leaf) {
    $owned = $false
    if (Test-Path -LiteralPath $record -PathType Leaf) {
        try {
            $previous = Get-Content -LiteralPath $record -Raw -Encoding UTF8 | ConvertFrom-Json
            $owned = ($previous.installer -eq $installer) -and ($previous.skillDigest -eq (Get-Digest $target))
        } catch {
            $owned = $false
        }
    }
    if (-not $owned) {
        Write-Output "conflict: $target was changed by the user or belongs to another installer; kept unchanged"
        exit 3
    }
}

New-Item -ItemType Directory -Force -Path $Destination | Out-Null
if (-not (Test-Path -LiteralPath $target -PathType Leaf) -or (Get-Digest $target) -ne $sourceDigest) {
    Copy-Item -LiteralPath $source -Destination $target -Force
}

$info = [ordered]@{
    installer   = $installer
    skill       = $SkillName
    cliPath     = (Resolve-Path -LiteralPath $CliPath).Path
    cliVersion  = (& $CliPath --version | Out-String).Trim()
    skillDigest = $sourceDigest
    installedAt = (Get-Date).ToUniversalTime().ToString('o')
}
$info | ConvertTo-Json | Set-Content -LiteralPath $record -Encoding UTF8
Write-Output "installed: $target"
