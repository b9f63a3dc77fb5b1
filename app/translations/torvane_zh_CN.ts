<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>AppIdentity</name>
    <message>
        <location filename="../AppIdentity.cpp" line="+29"/>
        <source>%1Version%2</source>
        <extracomment>The version label: %1 the build brand, %2 the version number.</extracomment>
        <translation>%1 版本 %2</translation>
    </message>
</context>
<context>
    <name>CAboutDlg</name>
    <message>
        <location filename="../AboutDlg.h" line="+13"/>
        <source>About Update Tool</source>
        <translation>关于升级工具</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Updates and configures the K27 GPS radar unit over USB</source>
        <translation>通过 USB 升级和设置 K27 GPS 雷达测速仪</translation>
    </message>
    <message>
        <location filename="../AboutDlg.cpp" line="+46"/>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>CConfigDialog</name>
    <message>
        <location filename="../ConfigDialog.cpp" line="+79"/>
        <source>APN</source>
        <translation>APN</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>User</source>
        <translation>用户名</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Psw</source>
        <translation>密码</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Server</source>
        <translation>服务器</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Port</source>
        <translation>端口</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Please enter an integer.</source>
        <translation>请输入整数。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please enter a GPS zone from -12 to 13.</source>
        <translation>请输入 -12 到 13 之间的时区。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please enter an hour from 0 to 23.</source>
        <translation>请输入 0 到 23 之间的小时数。</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>%1              %2    Boot:%3     Program Version:%4</source>
        <extracomment>The settings dialog&apos;s caption: %1 &quot;Setting&quot;, %2 the unit&apos;s board name, %3 its boot version, %4 its program version.</extracomment>
        <translation>%1  %2  引导版本：%3  程序版本：%4</translation>
    </message>
    <message>
        <location line="+64"/>
        <location line="+165"/>
        <source>Company</source>
        <translation>运营商</translation>
    </message>
    <message>
        <location line="-12"/>
        <source>OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GPS zone</source>
        <translation>时区</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Daytime screen start time(3~10)</source>
        <translation>白天亮度开始时间(3~10)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Nighttime screen start time(15~23)</source>
        <translation>夜间亮度开始时间(15~23)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>12 hours to make</source>
        <translation>12小时制</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Radar Frequency display</source>
        <translation>雷达频率显示</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Miles Per Hour</source>
        <translation>英里模式</translation>
    </message>
    <message>
        <location filename="../ConfigureUnit.cpp" line="+51"/>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
</context>
<context>
    <name>CDialogProvince</name>
    <message>
        <location filename="../DialogProvince.cpp" line="+19"/>
        <source>省份选择</source>
        <translation>省份选择</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>确定</source>
        <translation>确定</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>分省全部类型数据包，最多可自行勾选(%1)个省数据，超过无法升级，请在地图上勾选。已勾选(%2)省份。</source>
        <extracomment>%1 the most provinces that may be ticked (12), %2 how many are ticked.</extracomment>
        <translation>分省全部类型数据包，最多可自行勾选(%1)个省数据，超过无法升级，请在地图上勾选。已勾选(%2)省份。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>建议使用:分省全部类型数据包。</source>
        <translation>建议使用:分省全部类型数据包。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>全国数据包测速照相类精简包(无生活安全提示数据类)</source>
        <translation>全国数据包测速照相类精简包(无生活安全提示数据类)</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。</source>
        <translation>已经选择12个省份，分省数据包最多只能选择12个省份！请取消勾选省份后再选择。</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>至少需选择一个省数据或者选择全国包！</source>
        <translation>至少需选择一个省数据或者选择全国包！</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>只选择了%1个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？</source>
        <extracomment>%1 how many provinces are ticked.</extracomment>
        <translation>只选择了%1个省份，最多可以选择12个省份，更好的体验建议选满12个省份，确定不选择直接更新？</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>最多只能选择12个省分更新！</source>
        <translation>最多只能选择12个省分更新！</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>北京</source>
        <translation>北京</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>上海</source>
        <translation>上海</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>天津</source>
        <translation>天津</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>重庆</source>
        <translation>重庆</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>黑龙江</source>
        <translation>黑龙江</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>吉林</source>
        <translation>吉林</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>辽宁</source>
        <translation>辽宁</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>内蒙古</source>
        <translation>内蒙古</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>河北</source>
        <translation>河北</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>山西</source>
        <translation>山西</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>陕西</source>
        <translation>陕西</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>山东</source>
        <translation>山东</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>新疆</source>
        <translation>新疆</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>西藏</source>
        <translation>西藏</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>青海</source>
        <translation>青海</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>甘肃</source>
        <translation>甘肃</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>宁夏</source>
        <translation>宁夏</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>河南</source>
        <translation>河南</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>江苏</source>
        <translation>江苏</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>湖北</source>
        <translation>湖北</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>浙江</source>
        <translation>浙江</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>安徽</source>
        <translation>安徽</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>福建</source>
        <translation>福建</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>江西</source>
        <translation>江西</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>湖南</source>
        <translation>湖南</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>贵州</source>
        <translation>贵州</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>四川</source>
        <translation>四川</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>广东</source>
        <translation>广东</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>云南</source>
        <translation>云南</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>广西</source>
        <translation>广西</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>海南</source>
        <translation>海南</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>香港</source>
        <translation>香港</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>台湾</source>
        <translation>台湾</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>澳门</source>
        <translation>澳门</translation>
    </message>
</context>
<context>
    <name>CHistoryDialog</name>
    <message>
        <location filename="../HistoryDialog.h" line="+17"/>
        <source>History</source>
        <translation>历史记录</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>csv File(*.csv)|*.csv|All File(*.*)|*.*||</source>
        <translation>CSV 文件 (*.csv)|*.csv|所有文件 (*.*)|*.*||</translation>
    </message>
    <message>
        <location filename="../HistoryDialog.cpp" line="+23"/>
        <source>Started (UTC)</source>
        <translation>开始时间 (UTC)</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Outcome</source>
        <translation>结果</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Job</source>
        <translation>作业</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Serial</source>
        <translation>序列号</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Unit</source>
        <translation>设备</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Board</source>
        <translation>主板</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Program before</source>
        <translation>原程序版本</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Program after</source>
        <translation>新程序版本</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>GPS date after</source>
        <translation>GPS 数据日期</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Package</source>
        <translation>升级包</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Provinces</source>
        <translation>省份</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Message</source>
        <translation>信息</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Advice</source>
        <translation>建议</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Verify</source>
        <translation>校验</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Duration (ms)</source>
        <translation>耗时 (毫秒)</translation>
    </message>
    <message>
        <location line="+39"/>
        <source>Export CSV...</source>
        <translation>导出 CSV…</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <location line="+28"/>
        <source>The history could not be written: %1</source>
        <translation>无法写入历史记录：%1</translation>
    </message>
</context>
<context>
    <name>CTorvaneDlg</name>
    <message>
        <location filename="../TorvaneDlg.h" line="+89"/>
        <source>   No hardware connected!</source>
        <translation>   未连接设备！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   GPS Connecting...</source>
        <translation>   GPS 正在连接…</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   GPS Connected</source>
        <translation>   GPS 已连接</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>   V:</source>
        <translation>   版本：</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update the File</source>
        <translation>升级文件</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Progress</source>
        <translation>进度</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Open</source>
        <translation>打开</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Setting</source>
        <translation>设置</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update</source>
        <translation>升级</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Already the newest version,Updated or Not?</source>
        <translation>已是最新版本，是否仍要升级？</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit is being updated. If the tool closes now, the unit is left incomplete and must be updated again. Close anyway?</source>
        <translation>设备正在升级。现在关闭工具会使设备数据不完整，必须重新升级。仍要关闭吗？</translation>
    </message>
    <message>
        <location line="+6"/>
        <source>Last update not finished (%1): update it again</source>
        <translation>上次升级未完成（%1）：请重新升级</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update failed (%1): update it again</source>
        <translation>上次升级失败（%1）：请重新升级</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update did not read back the same (%1): update it again</source>
        <translation>上次升级回读不一致（%1）：请重新升级</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Last update not finished: update it again</source>
        <translation>上次升级未完成：请重新升级</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Error</source>
        <translation>错误</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update File(*.dkv)|*.dkv|All File(*.*)|*.*||</source>
        <translation>升级文件 (*.dkv)|*.dkv|所有文件 (*.*)|*.*||</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>txt File(*.txt)|*.txt|All File(*.*)|*.*||</source>
        <translation>文本文件 (*.txt)|*.txt|所有文件 (*.*)|*.*||</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>bin File(*.bin)|*.bin|All File(*.*)|*.*||</source>
        <translation>二进制文件 (*.bin)|*.bin|所有文件 (*.*)|*.*||</translation>
    </message>
    <message>
        <location filename="../TorvaneDlg.cpp" line="+153"/>
        <source>Torvane banner</source>
        <translation>Torvane 横幅</translation>
    </message>
    <message>
        <location line="+1"/>
        <location line="+266"/>
        <source>Unit</source>
        <translation>设备</translation>
    </message>
    <message>
        <location line="-265"/>
        <source>Unfinished update</source>
        <translation>未完成的升级</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Unit to work on</source>
        <translation>要操作的设备</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Several units are connected: choose the one to work on</source>
        <translation>连接了多台设备：请选择要操作的一台</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Package and version check</source>
        <translation>数据包与版本检查</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Choose a database package (.dkv) to write into the unit (Alt+O)</source>
        <translation>选择要写入设备的数据包 (.dkv)（Alt+O）</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>Change the unit&apos;s settings (Alt+S)</source>
        <translation>修改设备设置（Alt+S）</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write the chosen package, or the newest one online, into the unit (Alt+U)</source>
        <translation>将所选数据包或网上最新数据包写入设备（Alt+U）</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Close the tool (Alt+C)</source>
        <translation>关闭工具（Alt+C）</translation>
    </message>
    <message>
        <location line="+225"/>
        <source>serial %1</source>
        <translation>序列号 %1</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>port %1, serial %2</source>
        <translation>端口 %1，序列号 %2</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>port %1, %2</source>
        <translation>端口 %1，%2</translation>
    </message>
    <message>
        <location line="+7"/>
        <source>Unit %1 of %2: %3</source>
        <translation>设备 %1/%2：%3</translation>
    </message>
    <message>
        <location line="+31"/>
        <source>%1 at %2, data %3</source>
        <translation>%1（%2），数据日期 %3</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 at %2, no data</source>
        <translation>%1（%2），无数据</translation>
    </message>
    <message>
        <location line="+130"/>
        <source>an update is running</source>
        <translation>正在升级</translation>
    </message>
    <message>
        <location line="+5"/>
        <source>the path is empty or too long</source>
        <translation>路径为空或过长</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>there is no such file</source>
        <translation>文件不存在</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>it is a folder</source>
        <translation>这是一个文件夹</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>it is not a plain file</source>
        <translation>这不是普通文件</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>it is not a database package (.dkv)</source>
        <translation>这不是数据库升级包（.dkv）</translation>
    </message>
    <message>
        <location line="+13"/>
        <source>%1 cannot be chosen as the package: %2.</source>
        <translation>无法选择 %1 作为升级包：%2。</translation>
    </message>
    <message>
        <location line="+197"/>
        <source>done, the unit can be unplugged</source>
        <translation>已完成，可以拔下设备</translation>
    </message>
    <message>
        <location line="+69"/>
        <source>keep the unit connected</source>
        <translation>请保持设备连接</translation>
    </message>
    <message>
        <location line="+74"/>
        <source>About</source>
        <translation>关于</translation>
    </message>
    <message>
        <location line="+34"/>
        <source>no history is kept</source>
        <translation>未保存历史记录</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The history cannot be read: %1</source>
        <translation>无法读取历史记录：%1</translation>
    </message>
    <message>
        <location line="+101"/>
        <source>%1 min %2 s</source>
        <translation>%1 分 %2 秒</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>%1 s</source>
        <translation>%1 秒</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>about %1 left</source>
        <translation>约剩 %1</translation>
    </message>
</context>
<context>
    <name>EngineText</name>
    <message>
        <location filename="../ui/WindowText.cpp" line="+18"/>
        <source>Update Tool</source>
        <translation>升级工具</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Tips</source>
        <translation>提示</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Update Successfully!</source>
        <translation>升级成功！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Open update file failed!</source>
        <translation>打开升级文件失败！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Can not Find Update File!</source>
        <translation>找不到升级文件！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Update Failed!</source>
        <translation>升级失败！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error!The gps data is too large!</source>
        <translation>错误！GPS 数据太大！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error!No sound found!</source>
        <translation>错误！未找到语音数据！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Error! Please update by local file!</source>
        <translation>错误！请使用本地文件升级！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>updating</source>
        <translation>正在升级</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Decompressing database…</source>
        <translation>正在解压数据库…</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>write voice data</source>
        <translation>写入语音数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write radar mute data</source>
        <translation>写入雷达静音数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write update tool data</source>
        <translation>写入升级工具数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write oled data</source>
        <translation>写入屏幕数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write gps data</source>
        <translation>写入GPS数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write program data</source>
        <translation>写入程序数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write boot data</source>
        <translation>写入引导程序数据</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>write client data</source>
        <translation>写入客户数据</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The package does not fit the unit&apos;s flash: choose fewer provinces, or use the package made for this unit.</source>
        <translation>数据包超出设备闪存容量：请少选几个省份，或使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The package has no voice data for this unit: use the package made for this unit.</source>
        <translation>数据包中没有适用于本设备的语音数据：请使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The package lacks the GPS data this unit needs: use the package made for this unit.</source>
        <translation>数据包缺少本设备所需的 GPS 数据：请使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The unit needs screen (oled) data that the package lacks: use the package made for this unit.</source>
        <translation>数据包缺少设备所需的屏幕 (OLED) 数据：请使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The unit&apos;s setting block could not be written: check the cable and power, then update again.</source>
        <translation>无法写入设备的设置区：请检查数据线和电源，然后重新升级。</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>No program in the package fits the unit&apos;s board: use the package made for this unit.</source>
        <translation>数据包中没有适合本设备主板的程序：请使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>The package has no boot image for the unit: use the package made for this unit.</source>
        <translation>数据包中没有本设备的引导程序：请使用为本设备制作的数据包。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>The unit was disconnected or stopped answering while its boot image was written: connect it and update again.</source>
        <translation>写入引导程序时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its program was written: connect it and update again.</source>
        <translation>写入程序时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its voice data was written: connect it and update again.</source>
        <translation>写入语音数据时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its radar-mute data was written: connect it and update again.</source>
        <translation>写入雷达静音数据时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its update tool or screen data was written: connect it and update again.</source>
        <translation>写入升级工具或屏幕数据时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its GPS data was written: connect it and update again.</source>
        <translation>写入GPS 数据时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+3"/>
        <source>The unit was disconnected or stopped answering while its client block was written: connect it and update again.</source>
        <translation>写入客户信息区时设备断开或停止响应：请重新连接设备后再次升级。</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>   No hardware connected!</source>
        <translation>未连接设备！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write Ok!</source>
        <translation>写入成功！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Write Error!</source>
        <translation>写入失败！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Load </source>
        <translation>读取 </translation>
    </message>
    <message>
        <location line="+1"/>
        <source>out memory！</source>
        <translation>内存不足！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>read fail！</source>
        <translation>读取失败！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>open file fail！</source>
        <translation>无法打开文件！</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Please start the machine to initialization parameter!!!!!</source>
        <translation>请先开机以初始化设备参数！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Please upgrade the current update tool!</source>
        <translation>请升级本升级工具！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Can not identify the radar type,will use the default configuration, are you sure continue?</source>
        <translation>无法识别雷达类型，将使用默认配置，确定继续吗？</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Configuration success!</source>
        <translation>设置成功！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The settings record was not written to the unit.</source>
        <translation>设置失败！
设置记录未写入设备。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The main setting block was not written to the unit.</source>
        <translation>设置失败！
主设置区未写入设备。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Configuration failed!
The unit&apos;s information could not be read again.</source>
        <translation>设置失败！
无法重新读取设备信息。</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>APN设置出错！</source>
        <translation>APN设置出错！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>用户名出错！</source>
        <translation>用户名出错！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>密码出错！</source>
        <translation>密码出错！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>服务器出错！</source>
        <translation>服务器出错！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>端口出错！</source>
        <translation>端口出错！</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Others</source>
        <translation>其他</translation>
    </message>
    <message>
        <location line="+2"/>
        <source>Searching the database version now,please wait…</source>
        <translation>正在查询数据库版本，请稍候…</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Access database failed,please updated by local file!</source>
        <translation>访问数据库失败，请使用本地文件升级！</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Laser</source>
        <translation>激光</translation>
    </message>
    <message>
        <location line="+4"/>
        <source>Internet vesion:</source>
        <translation>网络版本：</translation>
    </message>
    <message>
        <location line="+73"/>
        <source>%1 Band%2</source>
        <extracomment>A radar band&apos;s label: %1 its name (X, Ku2, Ka1, Laser, MTR...), %2 its range in GHz or nothing.</extracomment>
        <translation>%1频段%2</translation>
    </message>
</context>
<context>
    <name>ProgressText</name>
    <message>
        <location line="+5"/>
        <source>Updated percent</source>
        <translation>已更新</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Speed</source>
        <translation>速度</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Remaining time</source>
        <translation>剩余时间</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Hour</source>
        <translation>小时</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Minute</source>
        <translation>分</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Second</source>
        <translation>秒</translation>
    </message>
    <message>
        <location line="+1"/>
        <source>Updated</source>
        <translation>已更新</translation>
    </message>
    <message>
        <location line="+0"/>
        <source>Time</source>
        <translation>用时</translation>
    </message>
</context>
<context>
    <name>ProvincePrompt</name>
    <message>
        <location filename="../ProvincePrompt.cpp" line="+14"/>
        <source>进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)请选择‘否’，建议选择‘是’！</source>
        <translation>进入省份选择界面（更新分省全部类型数据包）请选择‘是’；直接升级全国数据包测速照相类精简包(无生活安全提示数据类)请选择‘否’，建议选择‘是’！</translation>
    </message>
</context>
</TS>
