# powershell completion for varnel                        -*- shell-script -*-

Register-ArgumentCompleter -CommandName 'varnel' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Command = $CommandAst.CommandElements
    $Program = $Command[0].Value
    $Args = @()
    for ($i = 1; $i -lt $Command.Count; $i++) {
        if ($Command[$i].Extent.StartOffset -ge $CursorPosition) { break }
        if ($Command[$i].Extent.EndOffset -lt $CursorPosition -or $WordToComplete -eq '') {
            $Args += $Command[$i].ToString()
        }
    }
    $Out = & $Program __complete @Args "$WordToComplete" 2>$null
    if ($Out -isnot [array]) { $Out = @($Out) }
    $Directive = [int]($Out[-1].TrimStart(':'))
    if (($Directive -band 1) -ne 0) { return }
    $Candidates = $Out[0..($Out.Count - 2)] | Where-Object { $_ -ne '' }
    if (($Directive -band 8) -ne 0) {
        $Exts = $Candidates
        Get-ChildItem -Path "$WordToComplete*" | Where-Object {
            $_.PSIsContainer -or ($Exts -contains $_.Extension.TrimStart('.'))
        } | ForEach-Object { [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.Name) }
        return
    }
    if (($Directive -band 16) -ne 0) {
        Get-ChildItem -Directory -Path "$WordToComplete*" | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.Name)
        }
        return
    }
    foreach ($Line in $Candidates) {
        $Parts = $Line -split "`t", 2
        $Desc = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Parts[0] }
        [System.Management.Automation.CompletionResult]::new($Parts[0], $Parts[0], 'ParameterValue', $Desc)
    }
}
