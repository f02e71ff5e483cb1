<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>TrayIcon</name>
    <message>
        <source>打开配置页面</source>
        <translation>Open settings page</translation>
    </message>
    <message>
        <source>开机自启动</source>
        <translation>Start with the session</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>%1 已连接设备: %2</source>
        <translation>Version %1, keyboard in use: %2</translation>
    </message>
    <message>
        <source>%1 未连接设备</source>
        <translation>Version %1, no keyboard in use</translation>
    </message>
    <message>
        <source>配置页面: %1</source>
        <translation>Settings page: %1</translation>
    </message>
</context>
<context>
    <name>Notice</name>
    <message>
        <source> 插件启动成功 服务端口:%1 已打开</source>
        <translation>Started: port %1 is open</translation>
    </message>
    <message>
        <source> 启动端口:%1建立失败! 被其他应用占用,无法启动</source>
        <translation>Port %1 is taken: cannot start</translation>
    </message>
    <message>
        <source> 插件启动成功 端口:%1建立失败! 被其他应用占用,无法启动</source>
        <translation>Port %1 not freed: cannot start</translation>
    </message>
    <message>
        <source>配置页面: %1</source>
        <translation>Page: %1</translation>
    </message>
</context>
</TS>
