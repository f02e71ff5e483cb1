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
        <source>退出</source>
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
    <message>
        <source>灯效</source>
        <translation>Effect</translation>
    </message>
    <message>
        <source>灯效 (未连接键盘)</source>
        <translation>Effect (no keyboard in use)</translation>
    </message>
    <message>
        <source>亮度</source>
        <translation>Brightness</translation>
    </message>
    <message>
        <source>%1 % (在配置页面设置)</source>
        <translation>%1 % (set on the page)</translation>
    </message>
    <message>
        <source>静音时灯效</source>
        <translation>Idle look</translation>
    </message>
    <message>
        <source>熄灭</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>静态颜色</source>
        <translation>Static colour</translation>
    </message>
    <message>
        <source>呼吸</source>
        <translation>Breathing</translation>
    </message>
    <message>
        <source>关闭配置页面后保持灯效</source>
        <translation>Keep lighting when the page is closed</translation>
    </message>
    <message>
        <source>灯效: %1</source>
        <translation>Effect: %1</translation>
    </message>
    <message>
        <source>演示模式: 模拟键盘与演示音乐, 不会保存到您的设置</source>
        <translation>Demo: a simulated keyboard and demo music; nothing is saved to your settings</translation>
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
<context>
    <name>Effects</name>
    <message>
        <source>轻柔舞动</source>
        <translation>Dance Soft</translation>
    </message>
    <message>
        <source>光彩夺目-摇滚</source>
        <translation>Dazzling Rock</translation>
    </message>
    <message>
        <source>云起雪飞</source>
        <translation>Clouds Rise and Snow Fly</translation>
    </message>
    <message>
        <source>光场变幻</source>
        <translation>Light Field Change</translation>
    </message>
    <message>
        <source>潺潺溪流</source>
        <translation>Gurgling Stream</translation>
    </message>
    <message>
        <source>百花争艳-激情</source>
        <translation>Blooming Passion</translation>
    </message>
    <message>
        <source>正弦波</source>
        <translation>Sine</translation>
    </message>
    <message>
        <source>潺潺溪流（峰值）</source>
        <translation>Gurgling Stream (peaks)</translation>
    </message>
    <message>
        <source>动态频谱</source>
        <translation>Dynamic Spectrum</translation>
    </message>
    <message>
        <source>关闭灯效</source>
        <translation>Off</translation>
    </message>
</context>
</TS>
