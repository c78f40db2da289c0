<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>InstallMessages</name>
    <message>
        <source>磁盘空间不足。</source>
        <translation>Not enough disk space. </translation>
    </message>
    <message>
        <source>磁盘空间不足，需要 %1 MB。</source>
        <translation>Not enough disk space: %1 MB needed. </translation>
    </message>
    <message>
        <source>磁盘空间不足，需要 %1 MB，可用 %2 MB。</source>
        <translation>Not enough disk space: %1 MB needed, %2 MB free. </translation>
    </message>
    <message>
        <source>请在 %1 所在的磁盘上腾出空间后重试。</source>
        <translation>Free some space on the disk that holds %1, then try again.</translation>
    </message>
    <message>
        <source>%1（状态 %2）。</source>
        <translation>%1 (status %2).</translation>
    </message>
    <message>
        <source>。</source>
        <comment>ends a message without a status</comment>
        <translation>.</translation>
    </message>
    <message>
        <source>剩余 %1 秒</source>
        <translation>%1 s left</translation>
    </message>
    <message>
        <source>剩余 %1 分 %2 秒</source>
        <translation>%1 min %2 s left</translation>
    </message>
    <message>
        <source>剩余 %1 小时 %2 分</source>
        <translation>%1 h %2 min left</translation>
    </message>
    <message>
        <source>已下载 %1</source>
        <translation>%1 downloaded</translation>
    </message>
    <message>
        <source>已下载 %1 / %2</source>
        <translation>%1 of %2 downloaded</translation>
    </message>
    <message>
        <source>安全警告：「%1」的下载文件没有通过发布者的签名验证，可能不是发布者制作的，或已被篡改。文件已删除，请不要安装它，并把此事告知发布者。</source>
        <translation>Security warning: the download of “%1” does not carry the publisher’s valid signature. It may not have been made by the publisher, or it has been tampered with. The file has been deleted; do not install it, and please tell the publisher.</translation>
    </message>
    <message>
        <source>操作意外中止，请点击图标重试。</source>
        <translation>the operation stopped unexpectedly. Click the icon to try again.</translation>
    </message>
    <message>
        <source>操作意外中止（%1），请点击图标重试。</source>
        <translation>the operation stopped unexpectedly (%1). Click the icon to try again.</translation>
    </message>
    <message>
        <source>「%1」下载失败：</source>
        <translation>Downloading “%1” failed: </translation>
    </message>
    <message>
        <source>无法连接到网站，请检查网络后点击图标重试。</source>
        <translation>the site cannot be reached. Check the network, then click the icon to try again.</translation>
    </message>
    <message>
        <source>网站上没有这个文件</source>
        <translation>the site does not have this file</translation>
    </message>
    <message>
        <source>网站拒绝提供这个文件</source>
        <translation>the site refused to provide this file</translation>
    </message>
    <message>
        <source>网站上的文件在下载期间改变了，请点击图标重试。</source>
        <translation>the file on the site changed during the download. Click the icon to try again.</translation>
    </message>
    <message>
        <source>网站的证书不受信任，已停止下载。</source>
        <translation>the site’s certificate is not trusted, so the download was stopped.</translation>
    </message>
    <message>
        <source>无法保存下载的文件。</source>
        <translation>the downloaded file cannot be saved.</translation>
    </message>
    <message>
        <source>下载地址无效。</source>
        <translation>the download address is not valid.</translation>
    </message>
    <message>
        <source>系统资源不足，请稍后点击图标重试。</source>
        <translation>the system is short of resources. Click the icon to try again later.</translation>
    </message>
    <message>
        <source>「%1」安装失败：</source>
        <translation>Installing “%1” failed: </translation>
    </message>
    <message>
        <source>下载的压缩包已损坏，已删除。</source>
        <translation>the downloaded archive is damaged and has been deleted.</translation>
    </message>
    <message>
        <source>压缩包使用了本程序无法读取的压缩方式或加密，已删除。</source>
        <translation>the archive uses a compression method or encryption this program cannot read, and has been deleted.</translation>
    </message>
    <message>
        <source>无法写入数据文件夹。</source>
        <translation>the data folder cannot be written to.</translation>
    </message>
    <message>
        <source>正在连接网站…</source>
        <translation>Connecting to the site…</translation>
    </message>
    <message>
        <source>（%1%）</source>
        <translation> (%1%)</translation>
    </message>
    <message>
        <source>速度 %1/s</source>
        <translation>%1/s</translation>
    </message>
    <message>
        <source>，</source>
        <comment>between speed and time left</comment>
        <translation>, </translation>
    </message>
    <message>
        <source>
点击继续下载</source>
        <translation>
Click to resume the download</translation>
    </message>
</context>
<context>
    <name>Launcher</name>
    <message>
        <source>Tolvane 已在运行，但没有响应</source>
        <translation>Tolvane is already running but does not respond</translation>
    </message>
    <message>
        <source>Tolvane 无法使用它的数据文件夹：%1</source>
        <translation>Tolvane cannot use its data folder: %1</translation>
    </message>
</context>
<context>
    <name>MessageBox</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>消息提示</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>信息提示</source>
        <translation>Message</translation>
    </message>
</context>
<context>
    <name>TButton</name>
    <message>
        <source>安装中</source>
        <translation>Installing</translation>
    </message>
</context>
<context>
    <name>UpdateCheck</name>
    <message>
        <source>发现新版本，是否更新到最新版本?</source>
        <translation>A new version of Tolvane is available. Update to it now?</translation>
    </message>
</context>
<context>
    <name>Window</name>
    <message>
        <source>软件列表</source>
        <translation>Programs</translation>
    </message>
    <message>
        <source>正在连接网站…</source>
        <translation>Connecting to the site…</translation>
    </message>
    <message>
        <source>正在安装…</source>
        <translation>Installing…</translation>
    </message>
    <message>
        <source>「%1」没有完全卸载：%2</source>
        <translation>“%1” was not completely uninstalled: %2</translation>
    </message>
    <message>
        <source>确定要取消下载「%1」吗？已经下载的部分会被删除。</source>
        <translation>Cancel the download of “%1”? What has been downloaded so far will be deleted.</translation>
    </message>
    <message>
        <source>确定要卸载「%1」吗？它的文件夹和菜单项都会被删除。</source>
        <translation>Uninstall “%1”? Its folder and its menu entry will be deleted.</translation>
    </message>
    <message>
        <source>取消下载</source>
        <translation>Cancel download</translation>
    </message>
    <message>
        <source>打开所在文件夹</source>
        <translation>Open containing folder</translation>
    </message>
    <message>
        <source>卸载</source>
        <translation>Uninstall</translation>
    </message>
    <message>
        <source>版本 : %1.%2</source>
        <translation>Version %1.%2</translation>
    </message>
    <message>
        <source>软件中心</source>
        <translation>Software Centre</translation>
    </message>
    <message>
        <source>一键下载 · 安装 · 启动</source>
        <translation>Download · Install · Launch</translation>
    </message>
    <message>
        <source>Brindlecove 官方软件  安全纯净  自动更新</source>
        <translation>Official Brindlecove software  ·  Clean  ·  Auto-updating</translation>
    </message>
    <message>
        <source>Tolvane主页</source>
        <translation>Tolvane site</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>强力推荐软件</source>
        <translation>Recommended</translation>
    </message>
    <message>
        <source>原创软件列表</source>
        <translation>Our own programs</translation>
    </message>
    <message>
        <source>显示窗口</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>窗口置顶</source>
        <translation>Keep above other windows</translation>
    </message>
    <message>
        <source>软件首页</source>
        <translation>Tolvane website</translation>
    </message>
    <message>
        <source>关闭软件</source>
        <translation>Quit Tolvane</translation>
    </message>
    <message>
        <source>「%1」无法修复：没有它的安装记录，或软件列表已不提供这个版本。请卸载后重新安装。</source>
        <translation>“%1” cannot be repaired: there is no record of its install, or the catalogue no longer offers this version. Please uninstall it and install it again.</translation>
    </message>
    <message>
        <source>修复</source>
        <translation>Repair</translation>
    </message>
</context>
<context>
    <name>WindowTexts</name>
    <message>
        <source>未安装</source>
        <translation>not installed</translation>
    </message>
    <message>
        <source>正在下载 %1%</source>
        <translation>downloading %1%</translation>
    </message>
    <message>
        <source>正在下载</source>
        <translation>downloading</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>paused</translation>
    </message>
    <message>
        <source>正在安装</source>
        <translation>installing</translation>
    </message>
    <message>
        <source>正在卸载</source>
        <translation>uninstalling</translation>
    </message>
    <message>
        <source>已安装</source>
        <translation>installed</translation>
    </message>
    <message>
        <source>有更新</source>
        <translation>update available</translation>
    </message>
    <message>
        <source>%1，%2</source>
        <comment>a program&apos;s name, its state</comment>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>点击启动</source>
        <translation>Click to start</translation>
    </message>
    <message>
        <source>点击下载并安装（%1 MB）</source>
        <translation>Click to download and install (%1 MB)</translation>
    </message>
    <message>
        <source>点击下载并安装</source>
        <translation>Click to download and install</translation>
    </message>
    <message>
        <source>
版本 %1</source>
        <translation>
Version %1</translation>
    </message>
    <message>
        <source>您确定要关闭本软件?</source>
        <translation>Do you really want to quit Tolvane?</translation>
    </message>
    <message>
        <source>、</source>
        <comment>between the names of downloads</comment>
        <translation>, </translation>
    </message>
    <message>
        <source> 等 %1 个</source>
        <translation> and others, %1 in all</translation>
    </message>
    <message>
        <source>正在下载：%1。
关闭后下载暂停，下次启动时自动继续。
%2</source>
        <translation>Downloading: %1.
Quitting pauses the downloads; they resume by themselves at the next start.
%2</translation>
    </message>
    <message>
        <source>安装完成</source>
        <translation>Installation finished</translation>
    </message>
    <message>
        <source>「%1」已安装，可以使用了。</source>
        <translation>“%1” is installed and ready to use.</translation>
    </message>
    <message>
        <source>有新版本 %1：右键更新</source>
        <translation>Version %1 is available: right-click to update</translation>
    </message>
    <message>
        <source>更新到 %1</source>
        <translation>Update to %1</translation>
    </message>
    <message>
        <source>请先关闭「%1」再更新</source>
        <translation>Please close “%1” before updating it</translation>
    </message>
</context>
</TS>
